'use strict';
// Starts sfu_peer.js as a child process and talks to it over its control WebSocket;
// the waiting and request helpers are the display peer's.
const {spawn} = require('child_process');
const path = require('path');
const {DisplayPeer} = require('./peer_client');

class SfuPeer extends DisplayPeer {
  // Resolves once the stand-in is ready and connected; `wsUrl`/`wssUrl` are the
  // signalling URLs a client dials.
  static async start(args = [], {readyTimeoutMs = 60000} = {}) {
    const child = spawn(process.execPath, [path.join(__dirname, '..', 'sfu_peer.js'), ...args],
                        {stdio: ['ignore', 'pipe', 'inherit']});
    const ready = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the SFU stand-in did not get ready')), readyTimeoutMs);
      let buffered = '';
      child.stdout.on('data', (chunk) => {
        buffered += chunk.toString();
        const m = buffered.match(/sfu-peer ready (\d+) (\S+) (\S+)\n/);
        if (m) {
          clearTimeout(timer);
          resolve({port: Number(m[1]), wsUrl: m[2], wssUrl: m[3]});
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`the SFU stand-in exited with ${code} before it was ready`));
      });
    });
    const peer = new SfuPeer(child, ready.port);
    peer.wsUrl = ready.wsUrl;
    peer.wssUrl = ready.wssUrl;
    await peer._connect();
    return peer;
  }

  async stats() {
    return this.request({type: 'getStats'}, ['stats', 'error']);
  }
}

module.exports = {SfuPeer};
