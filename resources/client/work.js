// The ballot's work, in a worker: finds the nonces whose hashes meet a
// challenge of the site (see the server's BallotWork.h). Each attempt is
// SHA-256(seed || nonce), seed = SHA-256(challenge), nonce 4 bytes
// big-endian; it meets the challenge when its first 4 bytes, big-endian,
// are below the threshold. Plain script SHA-256 on one 64-byte block: as
// fast as the browser's own digest on long messages, and far faster than
// one call of it per attempt.
// Message in: {challenge, threshold, start, step}. Messages out:
// {nonce} for each one found, {tried} every 65536 attempts.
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

// One compression of the 16 words m[off..off+15] into h.
function compress(h, m, off) {
  var i, a, b, c, d, e, f, g, k, t1, t2, x, y;
  for (i = 0; i < 16; i++) W[i] = m[off + i];
  for (i = 16; i < 64; i++) {
    x = W[i - 15]; y = W[i - 2];
    W[i] = (W[i - 16] + (((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)) +
            W[i - 7] + (((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10))) | 0;
  }
  a = h[0]; b = h[1]; c = h[2]; d = h[3]; e = h[4]; f = h[5]; g = h[6]; k = h[7];
  for (i = 0; i < 64; i++) {
    t1 = (k + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) +
          ((e & f) ^ (~e & g)) + K[i] + W[i]) | 0;
    t2 = ((((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))) +
          ((a & b) ^ (a & c) ^ (b & c))) | 0;
    k = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
  }
  h[0] = (h[0] + a) | 0; h[1] = (h[1] + b) | 0; h[2] = (h[2] + c) | 0; h[3] = (h[3] + d) | 0;
  h[4] = (h[4] + e) | 0; h[5] = (h[5] + f) | 0; h[6] = (h[6] + g) | 0; h[7] = (h[7] + k) | 0;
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

onmessage = function (event) {
  var job = event.data, seed = digestText(job.challenge), m = new Int32Array(16);
  var h = new Int32Array(8), nonce = job.start, tried = 0, i;
  for (i = 0; i < 8; i++) m[i] = seed[i];
  m[9] = 0x80000000 | 0;  // the padding of a 36-byte message
  m[15] = 36 * 8;
  for (;;) {
    m[8] = nonce | 0;
    for (i = 0; i < 8; i++) h[i] = IV[i];
    compress(h, m, 0);
    if ((h[0] >>> 0) < job.threshold) postMessage({ nonce: nonce });
    nonce += job.step;
    if (nonce > 4294967295) return;
    if (++tried == 65536) {
      postMessage({ tried: tried });
      tried = 0;
    }
  }
};
