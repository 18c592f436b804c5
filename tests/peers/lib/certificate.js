'use strict';
// A throw-away self-signed certificate made with openssl at start-up; the app's
// direct display connections accept any certificate.
const {execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

function makeCertificate(commonName) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-cert-'));
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                             '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2',
                             '-subj', `/CN=${commonName}`], {stdio: 'ignore'});
    return {key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem'))};
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

module.exports = {makeCertificate};
