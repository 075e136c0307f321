// Talks to a VelaCast hub as several independent participants, using the npm "ws" package, and checks the wire
// behaviour from outside. Usage: node hub-interop.mjs <port> <sessionId> <sessionCode>
// Prints one line per check; exits 0 when every check passed.
import WebSocket from 'ws';

const [port, sessionId, sessionCode] = process.argv.slice(2);
const url = `ws://127.0.0.1:${port}/ws`;
let failures = 0;

function check(ok, what, detail = '') {
  console.log(`${ok ? 'PASS' : 'FAIL'} ${what}${ok || !detail ? '' : ': ' + detail}`);
  if (!ok) failures++;
}

// A participant that queues every frame it receives.
function peer(name, options = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, options);
    const frames = [];
    const waiters = [];
    ws.on('message', (data, isBinary) => {
      frames.push({ data: Buffer.from(data), isBinary });
      while (waiters.length) waiters.shift()();
    });
    ws.on('error', reject);
    ws.on('open', () => resolve({
      name, ws, frames,
      // The next frame, or null after timeoutMs.
      next(timeoutMs = 3000) {
        return new Promise((res) => {
          const take = () => res(frames.shift());
          if (frames.length) return take();
          const waiter = () => { clearTimeout(timer); take(); };
          const timer = setTimeout(() => { waiters.splice(waiters.indexOf(waiter), 1); res(null); }, timeoutMs);
          waiters.push(waiter);
        });
      },
      async nextJson(timeoutMs) {
        const f = await this.next(timeoutMs);
        return f && !f.isBinary ? JSON.parse(f.data.toString('utf8')) : f;
      },
      send(obj) { ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj)); },
    }));
  });
}

const join = (id, extra = {}) => ({ type: 'join', id, name: `Node ${id}`, sessionId, sessionCode, filePort: 49495,
  isReceiveOnly: false, ...extra });

try {
  const a = await peer('a');
  a.send(join('node-a'));
  const firstList = await a.nextJson();
  check(firstList?.type === 'participants', 'joiner receives the participant list', JSON.stringify(firstList));
  check(firstList?.list?.[0]?.role === 'host', 'host entry comes first', JSON.stringify(firstList?.list?.[0]));

  // From 127.0.0.2 the hub knows a LAN-like address and fills it in.
  const b = await peer('b', { localAddress: '127.0.0.2' });
  b.send(join('node-b'));
  const listAtA = await a.nextJson();
  const entryB = listAtA?.list?.find((e) => e.id === 'node-b');
  check(listAtA?.type === 'participants' && entryB?.hostAddress === '127.0.0.2',
    'list carries the filled address', JSON.stringify(listAtA));
  const joinAtA = await a.nextJson();
  check(joinAtA?.type === 'join' && joinAtA.id === 'node-b' && joinAtA.hostAddress === '127.0.0.2',
    'join relayed with hostAddress filled from the connection', JSON.stringify(joinAtA));
  const listAtB = await b.nextJson();
  check(listAtB?.type === 'participants' && listAtB.list.length === firstList.list.length + 1,
    'joiner gets the same list', JSON.stringify(listAtB));

  // Heartbeats never reach others: the marker sent after it is the next frame.
  b.send({ type: 'heartbeat', id: 'node-b' });
  b.send({ type: 'marker', n: 1 });
  const afterHeartbeat = await a.nextJson();
  check(afterHeartbeat?.type === 'marker', 'heartbeat not relayed', JSON.stringify(afterHeartbeat));

  // Binary and non-JSON text pass unchanged.
  const bytes = Buffer.from([0, 1, 2, 0xff, 0xfe]);
  a.ws.send(bytes, { binary: true });
  const bin = await b.next();
  check(bin?.isBinary === true && Buffer.compare(bin.data, bytes) === 0, 'binary frame relayed unchanged');
  const oddText = 'not json {';
  a.send(oddText);
  const odd = await b.next();
  check(odd && !odd.isBinary && odd.data.toString('utf8') === oddText, 'non-JSON text relayed unchanged');

  // An offer answer gets the responder's address too.
  b.send({ type: 'file_offer_response', transferId: 't1', accepted: true, responderId: 'node-b',
    hostAddress: null, filePort: 49495 });
  const answer = await a.nextJson();
  check(answer?.hostAddress === '127.0.0.2', 'file_offer_response gets the responder address',
    JSON.stringify(answer));

  // A join for another session is refused and closed with 1008.
  const c = await peer('c');
  const closed = new Promise((res) => c.ws.on('close', (code, reason) => res({ code, reason: reason.toString() })));
  c.send(join('node-c', { sessionCode: 'WRONG-1' }));
  const error = await c.nextJson();
  check(error?.type === 'session_error' && error.reason === 'session_mismatch', 'mismatch answered',
    JSON.stringify(error));
  const how = await closed;
  check(how.code === 1008 && how.reason === 'session_mismatch', 'mismatch closes with 1008', JSON.stringify(how));
  const leak = await a.next(300);
  check(leak === null, 'refused join not relayed', leak && leak.data.toString());

  b.send({ type: 'leave', id: 'node-b' });
  const leave = await a.nextJson();
  check(leave?.type === 'leave' && leave.id === 'node-b', 'leave relayed', JSON.stringify(leave));
  a.ws.close();
  b.ws.close();
} catch (error) {
  check(false, 'interop run', String(error));
}
process.exit(failures ? 1 : 0);
