'use strict';
// The display's media side: the page page/display.{html,js} in a headless Chromium,
// holding one RTCPeerConnection in the display's role. Shared by display_peer.js (a
// bare media endpoint) and display_sim.js (the whole simulated display).
const {launch} = require('./chromium');
const {pageFiles} = require('./server');

// Serves the page's own files and nothing else.
const serveDisplayPage = pageFiles(['/display.html', '/base64.js', '/display.js']);

// Launches Chromium and loads the page from `origin` (an http server that uses
// serveDisplayPage). `toSender` receives every unprompted message of the page
// (candidates, connection and data-channel states, data-channel messages);
// `onGone` is called when Chromium or the page dies.
//
// Returns {handle(message) -> Promise<reply|null>, close()}. Calls of handle() run
// one after another in call order, so a candidate never overtakes its offer; one
// that never settles is answered with an error after 30 s instead of holding up
// every later message.
async function openDisplayPage({origin, headless = true, verbose = false, logPrefix = 'display-peer',
                                pageOptions = {}, toSender, onGone}) {
  const browser = await launch({headless, name: 'display'});
  const {context} = browser;
  let closing = false;
  context.on('close', () => {
    if (!closing) {
      console.error(`${logPrefix}: Chromium went away`);
      if (onGone) onGone();
    }
  });
  await context.exposeBinding('toSender', (_source, message) => toSender(message));
  const page = context.pages()[0] || (await context.newPage());
  page.on('console', (m) => {
    if (verbose || m.type() === 'error') console.error(`${logPrefix} page ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => console.error(`${logPrefix} page error: ${e.message}`));
  page.on('crash', () => {
    console.error(`${logPrefix}: page crashed`);
    if (onGone) onGone();
  });
  await page.goto(`${origin}/display.html?options=${encodeURIComponent(JSON.stringify(pageOptions))}`);
  await page.waitForFunction(() => window.peer !== undefined);

  let queue = Promise.resolve();
  const handle = (message) => {
    const run = queue.then(async () => {
      let timer;
      const stuck = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('no result after 30 s')), 30000);
      });
      try {
        return await Promise.race([page.evaluate((m) => window.peer.handle(m), message), stuck]);
      } catch (e) {
        return {type: 'error', message: `${message.type}: ${e.message}`};
      } finally {
        clearTimeout(timer);
      }
    });
    queue = run.catch(() => {});
    return run;
  };
  const close = async () => {
    closing = true;
    await browser.close();
  };
  return {handle, close};
}

module.exports = {serveDisplayPage, openDisplayPage};
