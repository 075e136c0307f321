// A WebSocket peer on the npm "ws" package, driven line by line: each line on stdin is a JSON command, each line on
// stdout a JSON event. One process can hold several named connections, each from a chosen local address.
//
// Commands:
//   {"cmd":"open","name":N,"url":U,"localAddress":A?,"save":PATH?,"quiet":bool?}
//       -> {"event":"open","name":N} or {"event":"error","name":N,"message":...}
//       Received binary data is appended to PATH when given and always hashed; with quiet, binary messages are not
//       reported one by one.
//   {"cmd":"text","name":N,"data":STRING}          sends a text message
//   {"cmd":"binary","name":N,"hex":HEX}            sends a binary message
//   {"cmd":"sendFile","name":N,"path":P,"chunk":BYTES,"from":OFFSET?,"to":END?}
//       sends the file (or the byte range) as binary messages of `chunk` bytes -> {"event":"sent","name":N,"bytes":n}
//   {"cmd":"pause","name":N} / {"cmd":"resume","name":N}   stops / restarts reading from the socket
//   {"cmd":"close","name":N}                       closes the connection
//   {"cmd":"exit"}
// Events for every connection: {"event":"text","name":N,"data":STRING}, {"event":"binary","name":N,"bytes":n},
// {"event":"close","name":N,"code":C,"binaryBytes":n,"sha256":HEX}.
import WebSocket from 'ws';
import { createHash } from 'node:crypto';
import { createReadStream, createWriteStream } from 'node:fs';
import { createInterface } from 'node:readline';

const peers = new Map();
const emit = (event) => process.stdout.write(JSON.stringify(event) + '\n');

function open({ name, url, localAddress, save, quiet }) {
  const ws = new WebSocket(url, { localAddress, perMessageDeflate: false });
  const peer = { ws, hash: createHash('sha256'), bytes: 0, out: save ? createWriteStream(save) : null };
  peers.set(name, peer);
  ws.on('open', () => emit({ event: 'open', name }));
  ws.on('error', (e) => emit({ event: 'error', name, message: String(e.message) }));
  ws.on('message', (data, isBinary) => {
    if (!isBinary) return emit({ event: 'text', name, data: data.toString('utf8') });
    peer.hash.update(data);
    peer.bytes += data.length;
    if (peer.out) peer.out.write(data);
    if (!quiet) emit({ event: 'binary', name, bytes: data.length });
  });
  ws.on('close', (code) => {
    const done = () => emit({ event: 'close', name, code, binaryBytes: peer.bytes, sha256: peer.hash.digest('hex') });
    if (peer.out) peer.out.end(done); else done();
  });
}

async function sendFile({ name, path, chunk, from = 0, to }) {
  const { ws } = peers.get(name);
  let sent = 0;
  const stream = createReadStream(path, { start: from, end: to === undefined ? undefined : to - 1,
    highWaterMark: chunk });
  for await (const piece of stream) {
    // Wait for each message to leave before reading the next, so the peer's pace sets ours.
    await new Promise((resolve, reject) => ws.send(piece, { binary: true }, (e) => (e ? reject(e) : resolve())));
    sent += piece.length;
  }
  emit({ event: 'sent', name, bytes: sent });
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const command = JSON.parse(line);
  const peer = peers.get(command.name);
  try {
    switch (command.cmd) {
      case 'open': open(command); break;
      case 'text': peer.ws.send(command.data); break;
      case 'binary': peer.ws.send(Buffer.from(command.hex, 'hex'), { binary: true }); break;
      case 'sendFile': await sendFile(command); break;
      case 'pause': peer.ws.pause(); break;
      case 'resume': peer.ws.resume(); break;
      case 'close': peer.ws.close(); break;
      case 'exit': process.exit(0);
    }
  } catch (e) {
    emit({ event: 'error', name: command.name, message: String(e.message) });
  }
}
