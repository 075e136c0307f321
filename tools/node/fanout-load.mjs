// Fan-out load for a WebSocket relay: N peers join, then in every round each peer sends one message that the relay
// must deliver to the N-1 others. Usage: node fanout-load.mjs <ws url> <peers> <rounds> [sessionId] [sessionCode]
// Prints one JSON line: {"deliveries", "seconds", "perSecond", "p50Ms", "p99Ms"}.
import WebSocket from 'ws';
import { performance } from 'node:perf_hooks';

const [url, peersArg, roundsArg, sessionId = 'bench', sessionCode = 'BEN-123'] = process.argv.slice(2);
const peers = Number(peersArg);
const rounds = Number(roundsArg);
const pad = 'x'.repeat(160); // about the size of a file_progress message

const latencies = [];
let expected = 0;
let delivered = 0;
let roundDone = null;

function open(i) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    ws.on('error', reject);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString();
      if (!text.startsWith('{"type":"bench"')) return; // participant lists, joins
      const message = JSON.parse(text);
      latencies.push(performance.now() - message.t);
      if (++delivered === expected && roundDone) roundDone();
    });
    ws.on('open', () => {
      ws.send(JSON.stringify({ type: 'join', id: `peer-${i}`, name: `Peer ${i}`, sessionId, sessionCode,
        filePort: 49495, isReceiveOnly: false }));
      resolve(ws);
    });
  });
}

const sockets = [];
for (let i = 0; i < peers; i++) sockets.push(await open(i));
await new Promise((r) => setTimeout(r, 300)); // let the joins and lists settle

const started = performance.now();
for (let round = 0; round < rounds; round++) {
  expected += peers * (peers - 1);
  const done = new Promise((r) => { roundDone = r; });
  for (let i = 0; i < peers; i++) {
    sockets[i].send(`{"type":"bench","from":${i},"seq":${round},"t":${performance.now()},"pad":"${pad}"}`);
  }
  if (delivered < expected) await done;
}
const seconds = (performance.now() - started) / 1000;
latencies.sort((a, b) => a - b);
const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
console.log(JSON.stringify({ deliveries: delivered, seconds, perSecond: delivered / seconds, p50Ms: at(0.5),
  p99Ms: at(0.99) }));
for (const ws of sockets) ws.terminate();
process.exit(0);
