'use strict';
// Starts display_peer.js as a child process and talks to it over its WebSocket.
const {spawn} = require('child_process');
const path = require('path');
const WebSocket = require('ws');

class DisplayPeer {
  static async start(args = [], {readyTimeoutMs = 60000} = {}) {
    const child = spawn(process.execPath, [path.join(__dirname, '..', 'display_peer.js'), '--port', '0', ...args],
                        {stdio: ['ignore', 'pipe', 'inherit']});
    const port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('display peer did not get ready')), readyTimeoutMs);
      let buffered = '';
      child.stdout.on('data', (chunk) => {
        buffered += chunk.toString();
        const m = buffered.match(/display-peer ready (\d+)\n/);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`display peer exited with ${code} before it was ready`));
      });
    });
    const peer = new DisplayPeer(child, port);
    await peer._connect();
    return peer;
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.messages = [];
    this.listeners = new Set();
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({code, signal})));
  }

  async _connect() {
    this.ws = new WebSocket(`ws://127.0.0.1:${this.port}/`);
    await new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
    this.ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      this.messages.push(message);
      for (const l of [...this.listeners]) l(message);
    });
  }

  send(message) {
    this.ws.send(JSON.stringify(message));
  }

  on(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Resolves with the first message (already received or future) that matches.
  waitFor(predicate, timeoutMs = 20000, what = 'message') {
    const seen = this.messages.find(predicate);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        off();
        reject(new Error(`timed out waiting for ${what}`));
      }, timeoutMs);
      const off = this.on((m) => {
        if (predicate(m)) {
          clearTimeout(timer);
          off();
          resolve(m);
        }
      });
    });
  }

  // Sends a request and resolves with the next reply of one of the given types.
  request(message, replyTypes, timeoutMs = 20000) {
    const p = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        off();
        reject(new Error(`no reply to ${message.type}`));
      }, timeoutMs);
      const off = this.on((m) => {
        if (replyTypes.includes(m.type)) {
          clearTimeout(timer);
          off();
          resolve(m);
        }
      });
    });
    this.send(message);
    return p;
  }

  async stats() {
    return this.request({type: 'getStats'}, ['stats', 'error']);
  }

  // Closing the WebSocket ends the peer; resolves with its exit status.
  async stop(timeoutMs = 15000) {
    this.ws.close();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    const status = await this.exited;
    clearTimeout(timer);
    return status;
  }
}

module.exports = {DisplayPeer};
