// Fixtures of the update tests, made at test time: a throw-away CA and server
// certificate (openssl), minisign keys and signatures (the real minisign
// tool), a real self-extracting installer (cpack -G STGZ) whose bin/tavorine
// records the arguments it is started with, and a loopback HTTPS server with
// programmable routes.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export function sh(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
}

export function b64file(p) {
  return fs.readFileSync(p).toString('base64');
}

export function makeKey(dir, name) {
  sh('minisign', ['-G', '-W', '-p', path.join(dir, `${name}.pub`), '-s', path.join(dir, `${name}.key`)]);
  return { pub: b64file(path.join(dir, `${name}.pub`)), key: path.join(dir, `${name}.key`) };
}

// Base64 of the minisign signature file of `file`.
export function sign(key, file, { trusted, legacy = false } = {}) {
  const sig = `${file}.${path.basename(key)}.${Math.random().toString(36).slice(2)}.minisig`;
  const args = ['-S', '-W', '-s', key, '-m', file, '-x', sig];
  if (legacy) args.push('-l');
  if (trusted) args.push('-t', trusted);
  sh('minisign', args);
  return b64file(sig);
}

// A CA and a server certificate for 127.0.0.1 signed by it.
export function makeCa(dir, name) {
  const f = (s) => path.join(dir, `${name}-${s}`);
  sh('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', `/CN=${name} test CA`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  sh('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', f('srv.key'), '-out', f('srv.csr'), '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(f('ext.cnf'),
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  sh('openssl', ['x509', '-req', '-in', f('srv.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'),
    '-CAcreateserial', '-out', f('srv.pem'), '-days', '2', '-extfile', f('ext.cnf')]);
  return { ca: f('ca.pem'), key: fs.readFileSync(f('srv.key')), cert: fs.readFileSync(f('srv.pem')) };
}

// A real STGZ installer of version 0.5.0. Its bin/tavorine writes the
// arguments it gets, one per line, to <prefix>/started-args.txt.
// `blobBytes` adds a file of random bytes (a bigger package).
export function makeStgz(dir, { blobBytes = 0 } = {}) {
  const src = path.join(dir, 'pkgsrc');
  fs.mkdirSync(src, { recursive: true });
  fs.writeFileSync(path.join(src, 'tavorine'),
    '#!/bin/sh\nhere=$(cd "$(dirname "$0")/.." && pwd)\nprintf \'%s\\n\' "$@" > "$here/started-args.tmp"\n' +
    'mv "$here/started-args.tmp" "$here/started-args.txt"\n', { mode: 0o755 });
  const lines = [
    'cmake_minimum_required(VERSION 3.25)',
    'project(tavorine VERSION 0.5.0 LANGUAGES NONE)',
    'install(PROGRAMS tavorine DESTINATION bin)',
  ];
  if (blobBytes) {
    fs.writeFileSync(path.join(src, 'blob.bin'), randomBytes(blobBytes));
    lines.push('install(FILES blob.bin DESTINATION share/tavorine)');
  }
  lines.push('set(CPACK_GENERATOR STGZ)', 'set(CPACK_PACKAGE_FILE_NAME tavorine-0.5.0-linux-x86_64)', 'include(CPack)', '');
  fs.writeFileSync(path.join(src, 'CMakeLists.txt'), lines.join('\n'));
  const bld = path.join(dir, 'pkgbuild');
  sh('cmake', ['-S', src, '-B', bld]);
  sh('cpack', ['-G', 'STGZ'], { cwd: bld });
  return path.join(bld, 'tavorine-0.5.0-linux-x86_64.sh');
}

// Route helpers.
export const json = (obj) => (req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(typeof obj === 'string' ? obj : JSON.stringify(obj));
};
export const status = (code) => (req, res) => { res.writeHead(code); res.end(code === 204 ? undefined : 'x'); };
export const redirect = (to) => (req, res) => { res.writeHead(302, { Location: to }); res.end(); };
// The bytes with their Content-Length, in 16 KiB writes, `delayMs` apart.
export const bytes = (buf, { delayMs = 0 } = {}) => async (req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': buf.length });
  for (let i = 0; i < buf.length; i += 16384) {
    res.write(buf.subarray(i, i + 16384));
    if (delayMs) await new Promise((r) => setTimeout(r, delayMs));
  }
  res.end();
};

// A 200 answer (with this Content-Length, when given) whose body comes one
// byte every 500 ms, as long as the client stays.
export const trickle = ({ length } = {}) => (req, res) => {
  res.writeHead(200, length ? { 'Content-Length': length } : { 'Content-Type': 'application/json' });
  const timer = setInterval(() => res.write('{'), 500);
  res.on('close', () => clearInterval(timer));
};
// A 200 answer with no Content-Length whose body comes `chunk` bytes every
// `delayMs` ms (1.5 KiB a second by default), as long as the client stays.
export const trickleUnsized = ({ chunk = 384, delayMs = 250 } = {}) => (req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  res.write('#!');
  const timer = setInterval(() => res.write(Buffer.alloc(chunk, 0x41)), delayMs);
  res.on('close', () => clearInterval(timer));
};
// The bytes with their Content-Length, `chunk` bytes every `delayMs`, as long
// as the client stays.
export const slowBytes = (buf, { chunk, delayMs }) => (req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': buf.length });
  let at = 0;
  const timer = setInterval(() => {
    res.write(buf.subarray(at, at + chunk));
    at += chunk;
    if (at >= buf.length) { clearInterval(timer); res.end(); }
  }, delayMs);
  res.on('close', () => clearInterval(timer));
};
// Never answers: the request stays open until the client leaves.
export const silent = () => () => {};

// The release manifest of 0.5.0 with this platform's entry.
export function manifest(pkgUrl, signature, extra = {}) {
  return {
    version: 'v0.5.0', notes: '修复', pub_date: '2025-06-01T12:00:00Z',
    platforms: {
      'windows-x86_64': { url: 'https://example.invalid/setup.exe', signature: 'c2ln' },
      'linux-x86_64-sh': { url: pkgUrl, signature },
    },
    ...extra,
  };
}

// A loopback HTTPS server; `server.routes` maps a path to a handler.
export async function startHttps({ key, cert }) {
  const routes = {};
  const srv = https.createServer({ key, cert }, (req, res) => {
    const route = routes[req.url.split('?')[0]];
    if (!route) { res.writeHead(404); res.end('not found'); return; }
    route(req, res);
  });
  const port = await new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv.address().port)));
  return {
    base: `https://127.0.0.1:${port}`,
    setRoutes(r) { for (const k of Object.keys(routes)) delete routes[k]; Object.assign(routes, r); },
    close() { srv.closeAllConnections(); srv.close(); },
  };
}

// The environment of a process that uses the test hooks, without any proxy.
export function hookEnv(base, { endpoints, pubkey, ca, prefix, tmpdir, lowSpeedSeconds = 2, extra = {} }) {
  const env = { ...base };
  for (const k of Object.keys(env)) if (/_proxy$/i.test(k)) delete env[k];
  Object.assign(env, {
    no_proxy: '127.0.0.1,localhost',
    TAVORINE_TEST_UPDATE_ENDPOINTS: endpoints.join(' '),
    TAVORINE_TEST_UPDATE_PUBKEY: pubkey,
    TAVORINE_TEST_CA_FILE: ca,
    TAVORINE_TEST_LOW_SPEED_SECONDS: String(lowSpeedSeconds),
    TAVORINE_TEST_INSTALL_PREFIX: prefix,
    TMPDIR: tmpdir,
  }, extra);
  return env;
}
