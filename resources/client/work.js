// The ballot's work, in a worker: finds the nonces whose hashes meet a
// challenge of the site (see the server's BallotWork.h). Each attempt is
// SHA-256(seed || nonce), seed = SHA-256(challenge), nonce 4 bytes
// big-endian; it meets the challenge when its first 4 bytes, big-endian,
// are below the threshold. The attempts run four at a time in WebAssembly's
// vectors where the browser has them (several times faster than script,
// which keeps a phone's wait close to what native code pays), else one at a
// time in plain script SHA-256 on one 64-byte block (the browser's own
// digest costs far more per call).
// Message in: {challenge, threshold, start, step}. Messages out:
// {nonce} for each one found, {tried} every 65536 attempts or so.
"use strict";
var K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]);
var IV = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
          0x5be0cd19];
var W = new Int32Array(64);

// `count` rounds over W on the state s (8 words), in place.
function rounds(s, count) {
  var a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], k = s[7], i, t1, t2;
  for (i = 0; i < count; i++) {
    t1 = (k + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) +
          ((e & f) ^ (~e & g)) + K[i] + W[i]) | 0;
    t2 = ((((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))) +
          ((a & b) ^ (a & c) ^ (b & c))) | 0;
    k = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
  }
  s[0] = a; s[1] = b; s[2] = c; s[3] = d; s[4] = e; s[5] = f; s[6] = g; s[7] = k;
}

// One compression of the 16 words m[off..off+15] into h.
function compress(h, m, off) {
  var i, x, y, s = new Int32Array(h);
  for (i = 0; i < 16; i++) W[i] = m[off + i];
  for (i = 16; i < 64; i++) {
    x = W[i - 15]; y = W[i - 2];
    W[i] = (W[i - 16] + (((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)) +
            W[i - 7] + (((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10))) | 0;
  }
  rounds(s, 64);
  for (i = 0; i < 8; i++) h[i] = (h[i] + s[i]) | 0;
}

// SHA-256 of an ASCII text, as 8 words.
function digestText(text) {
  var blocks = ((text.length + 8) >> 6) + 1, m = new Int32Array(blocks * 16), i;
  for (i = 0; i < text.length; i++) m[i >> 2] |= (text.charCodeAt(i) & 0xff) << (24 - (i & 3) * 8);
  m[text.length >> 2] |= 0x80 << (24 - (text.length & 3) * 8);
  m[blocks * 16 - 1] = text.length * 8;
  var h = new Int32Array(IV);
  for (i = 0; i < blocks; i++) compress(h, m, i * 16);
  return h;
}

// ---- four attempts at once, in WebAssembly's 128-bit vectors ----
// The module is written here, byte by byte, rather than shipped as a
// binary: the site has no build step. Its one function
//   search(mid0..mid7, seed0..seed7, base, stride, groups, threshold)
// tries `groups` groups of four nonces (base, base+1, base+2, base+3, then
// base += stride) and answers the number of the first group in which a
// nonce's hash starts below the threshold, or `groups`; mid is the state
// after the first 8 rounds, which do not depend on the nonce.
function vectorSearch() {
  var MID = 0, SEED = 8, BASE = 16, STRIDE = 17, GROUPS = 18, THRESHOLD = 19;
  var A = 20, WV = 28, T = 44, MIDV = 45, SEEDV = 53, THR = 61, G = 62;  // locals
  var code = [];
  var op = function () { for (var i = 0; i < arguments.length; i++) code.push(arguments[i]); };
  var leb = function (n) { do { var b = n & 0x7f; n >>>= 7; op(n ? b | 0x80 : b); } while (n); };
  var simd = function (n) { op(0xfd); leb(n); };
  var get = function (i) { op(0x20); leb(i); };
  var set = function (i) { op(0x21); leb(i); };
  var splat = function (x) {  // v128.const of x in all four lanes
    simd(0x0c);
    for (var i = 0; i < 4; i++) op(x & 0xff, (x >>> 8) & 0xff, (x >>> 16) & 0xff, (x >>> 24) & 0xff);
  };
  var shift = function (i, n, right) { get(i); op(0x41, n); simd(right ? 0xad : 0xab); };
  var rotr = function (i, n) { shift(i, n, true); shift(i, 32 - n, false); simd(0x50); };
  var xor = function () { simd(0x51); };
  var add = function () { simd(0xae); };
  var sigma = function (i, r1, r2, r3, plainShift) {
    rotr(i, r1); rotr(i, r2); xor();
    if (plainShift) shift(i, r3, true); else rotr(i, r3);
    xor();
  };
  var v = function (j, k) { return A + (((k - j) % 8) + 8) % 8; };  // renamed, not moved
  var round = function (j) {
    var a = v(j, 0), b = v(j, 1), c = v(j, 2), d = v(j, 3), e = v(j, 4), f = v(j, 5), g = v(j, 6), h = v(j, 7);
    get(h); sigma(e, 6, 11, 25); add();
    get(f); get(g); get(e); simd(0x52); add();  // ch: bitselect(f, g, e)
    splat(K[j]); add(); get(WV + (j % 16)); add(); set(T);
    get(d); get(T); add(); set(d);
    get(T); sigma(a, 2, 13, 22); add();
    get(c); get(a); get(a); get(b); xor(); simd(0x52); add();  // maj: bitselect(c, a, a ^ b)
    set(h);
  };
  var schedule = function (j) {
    var w = function (k) { return WV + ((j + k) % 16); };
    get(w(0)); sigma(w(1), 7, 18, 3, true); add(); get(w(9)); add(); sigma(w(14), 17, 19, 10, true); add();
    set(w(0));
  };
  var i, j;
  for (i = 0; i < 8; i++) { get(MID + i); simd(0x11); set(MIDV + i); get(SEED + i); simd(0x11); set(SEEDV + i); }
  get(THRESHOLD); simd(0x11); set(THR);
  op(0x41, 0); set(G);
  op(0x02, 0x40, 0x03, 0x40);  // block, loop
  get(G); get(GROUPS); op(0x4f, 0x0d, 1);  // g >= groups: out
  for (i = 0; i < 8; i++) { get(SEEDV + i); set(WV + i); get(MIDV + i); set(A + i); }
  get(BASE); simd(0x11); simd(0x0c);
  for (i = 0; i < 4; i++) op(i, 0, 0, 0);
  add(); set(WV + 8);
  splat(0x80000000); set(WV + 9);
  for (i = 10; i < 15; i++) { splat(0); set(WV + i); }
  splat(36 * 8); set(WV + 15);
  for (j = 8; j < 16; j++) round(j);
  for (j = 16; j < 64; j++) { schedule(j); round(j); }
  get(A); splat(IV[0]); add(); get(THR); simd(0x3a); simd(0x53);  // lanes below: any?
  op(0x0d, 1);  // br_if out
  get(BASE); get(STRIDE); op(0x6a); set(BASE);
  get(G); op(0x41, 1, 0x6a); set(G);
  op(0x0c, 0, 0x0b, 0x0b);  // br loop; end loop; end block
  get(G); op(0x0b);
  var body = [2];
  var pushLeb = function (arr, n) { do { var b = n & 0x7f; n >>>= 7; arr.push(n ? b | 0x80 : b); } while (n); };
  pushLeb(body, G - 20); body.push(0x7b); pushLeb(body, 1); body.push(0x7f);
  body = body.concat(code);
  var section = function (id, bytes) { var s = [id]; pushLeb(s, bytes.length); return s.concat(bytes); };
  var type = [1, 0x60, 20]; for (i = 0; i < 20; i++) type.push(0x7f); type.push(1, 0x7f);
  var size = []; pushLeb(size, body.length);
  var bytes = [0, 0x61, 0x73, 0x6d, 1, 0, 0, 0].concat(
      section(1, type), section(3, [1, 0]), section(7, [1, 1, 0x73, 0, 0]),
      section(10, [1].concat(size, body)));
  return new WebAssembly.Instance(new WebAssembly.Module(new Uint8Array(bytes))).exports.s;
}

onmessage = function (event) {
  var job = event.data, seed = digestText(job.challenge), m = new Int32Array(16), i;
  var threshold = job.threshold, tried = 0;
  for (i = 0; i < 8; i++) m[i] = seed[i];
  m[9] = 0x80000000 | 0;  // the padding of a 36-byte message
  m[15] = 36 * 8;
  var meets = function (nonce) {
    var h = new Int32Array(IV);
    m[8] = nonce | 0;
    compress(h, m, 0);
    return (h[0] >>> 0) < threshold;
  };
  var found = function (nonce) { if (meets(nonce)) postMessage({ nonce: nonce }); };
  var search = null;
  try {
    search = vectorSearch();
  } catch (e) {
    // No WebAssembly, or no vectors in it, or a policy against it: script.
  }
  var nonce, step = job.step;
  if (!search) {
    for (nonce = job.start; nonce <= 4294967295; nonce += step) {
      found(nonce);
      if (++tried == 65536) { postMessage({ tried: tried }); tried = 0; }
    }
    return;
  }
  var mid = new Int32Array(IV), groups = 16384, stride = 4 * step, g;
  for (i = 0; i < 8; i++) W[i] = seed[i];
  rounds(mid, 8);
  for (nonce = 4 * job.start; nonce <= 4294967295;) {
    g = search(mid[0], mid[1], mid[2], mid[3], mid[4], mid[5], mid[6], mid[7], seed[0], seed[1],
               seed[2], seed[3], seed[4], seed[5], seed[6], seed[7], nonce | 0, stride, groups,
               threshold | 0);
    if (g < groups) {  // a hit in group g: which of its four?
      for (i = 0; i < 4; i++) found(nonce + g * stride + i);
      g++;
    }
    nonce += g * stride;
    postMessage({ tried: 4 * g });
  }
};
