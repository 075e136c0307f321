// Reference relay for benchmarks: a WebSocket server on the npm "ws" package that sends every message it receives
// to every other connection, unchanged. Prints the port it listens on, then runs until killed.
import { WebSocketServer } from 'ws';

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => {
    for (const other of server.clients) {
      if (other !== ws && other.readyState === 1) other.send(data, { binary: isBinary });
    }
  });
});
server.on('listening', () => console.log(server.address().port));
