'use strict';
// Launches Debian's Chromium through playwright-core with a fresh profile.
const fs = require('fs');
const os = require('os');
const path = require('path');
const {chromium} = require('playwright-core');

const EXECUTABLE = process.env.LUMORA_CHROMIUM || '/usr/bin/chromium';

// Flags every peer needs: host candidates on the namespace's addresses (no mDNS
// names, loopback allowed), no background traffic, no GPU on these machines.
const BASE_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--autoplay-policy=no-user-gesture-required',
  '--disable-renderer-backgrounding',
  '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows',
];

async function launch({headless = true, args = [], name = 'peer'} = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `lumora-${name}-`));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: EXECUTABLE,
      headless,
      args: [...BASE_ARGS, ...args],
      // Chromium gathers host candidates only for pages holding these permissions;
      // no camera or microphone is opened.
      permissions: ['camera', 'microphone'],
      viewport: null,
      timeout: 60000,
    });
  } catch (e) {
    fs.rmSync(profile, {recursive: true, force: true});
    throw e;
  }
  const close = async () => {
    try {
      await Promise.race([context.close(), new Promise((r) => setTimeout(r, 5000))]);
    } finally {
      fs.rmSync(profile, {recursive: true, force: true});
    }
  };
  return {context, profile, close};
}

module.exports = {launch, BASE_ARGS, EXECUTABLE};
