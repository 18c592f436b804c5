'use strict';
// What the peer processes set up the same way: the http server of a page's files, a
// listening socket, one way to end the process, and their entry point.
const fs = require('fs');
const path = require('path');

const TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8'};

// A request handler that serves only the named files of page/ ("/display.html", ...)
// and answers 404 for anything else (204 for the favicon Chromium asks for).
function pageFiles(names) {
  const allowed = new Set(names);
  return (req, res) => {
    const {pathname} = new URL(req.url, 'http://127.0.0.1');
    if (pathname === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    if (!allowed.has(pathname)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': TYPES[path.extname(pathname)], 'Cache-Control': 'no-store'});
    res.end(fs.readFileSync(path.join(__dirname, '..', 'page', pathname.slice(1))));
  };
}

// Resolves with the port the server listens on (the one bound when `port` is 0).
function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

// The process's end: shutdown(code) runs cleanup() once, then exits with the code, even
// when cleanup fails; SIGTERM and SIGINT end it with 0. shutdown.started tells whether
// it is under way (a Chromium that goes away then is no fault).
function exitOnce(cleanup) {
  const shutdown = async (code) => {
    if (shutdown.started) return;
    shutdown.started = true;
    try {
      await cleanup();
    } finally {
      process.exit(code);
    }
  };
  shutdown.started = false;
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));
  return shutdown;
}

// Sends a message as JSON if the socket is open; nothing otherwise.
function sendJson(ws, message) {
  if (ws && ws.readyState === ws.OPEN) ws.send(JSON.stringify(message));
}

// Runs main(); a failure is printed with the peer's name and ends the process with 1.
function run(name, main) {
  main().catch((e) => {
    console.error(`${name}: ${e.stack || e}`);
    process.exit(1);
  });
}

module.exports = {pageFiles, listen, exitOnce, sendJson, run};
