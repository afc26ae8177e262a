/* A floor for the engine that anyone can rebuild: Blowfish-shaped CBC in plain portable C,
 * written from the round description alone. The same round shape as the engine's cipher
 * (halves little-endian in memory, F = ((S0[a] + S1[b]) ^ S2[c]) + S3[d], 16 rounds, halves
 * not exchanged at the end), one chain for enciphering, four blocks side by side for
 * deciphering, 45056-byte chunks through read and write. Its subkeys come from a simple
 * generator seeded by the key, not from the engine's key schedule: its output is not a cipher
 * file, only the same work.
 *
 *   bf_baseline E|D KEY IN OUT      (D expects a whole number of 8-byte blocks)
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define CHUNK 45056

static uint32_t P[18];
static uint32_t S[4][256];
static unsigned char buf[CHUNK];

static uint32_t get_le(const unsigned char* b) {
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static void put_le(unsigned char* b, uint32_t v) {
  b[0] = (unsigned char)v;
  b[1] = (unsigned char)(v >> 8);
  b[2] = (unsigned char)(v >> 16);
  b[3] = (unsigned char)(v >> 24);
}

#define F(x) \
  (((S[0][(x) >> 24] + S[1][((x) >> 16) & 255]) ^ S[2][((x) >> 8) & 255]) + S[3][(x)&255])

static void make_subkeys(const char* key) {
  uint32_t x = 2463534242u;
  size_t n = strlen(key);
  for (size_t i = 0; i < n; ++i) x = (x ^ (unsigned char)key[i]) * 16777619u;
  for (int i = 0; i < 18 + 1024; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (i < 18)
      P[i] = x;
    else
      S[(i - 18) / 256][(i - 18) % 256] = x;
  }
}

static void encipher_chain(unsigned char* b, size_t blocks, uint32_t* cl, uint32_t* cr) {
  uint32_t l = *cl, r = *cr;
  for (; blocks > 0; --blocks, b += 8) {
    l ^= get_le(b);
    r ^= get_le(b + 4);
    l ^= P[0];
    for (int i = 1; i <= 16; i += 2) {
      r ^= P[i] ^ F(l);
      l ^= P[i + 1] ^ F(r);
    }
    r ^= P[17];
    put_le(b, l);
    put_le(b + 4, r);
  }
  *cl = l;
  *cr = r;
}

static void decipher_chain(unsigned char* b, size_t blocks, uint32_t* cl, uint32_t* cr) {
  uint32_t xl = *cl, xr = *cr;
  for (; blocks >= 4; blocks -= 4, b += 32) {
    uint32_t l0 = get_le(b), r0 = get_le(b + 4), l1 = get_le(b + 8), r1 = get_le(b + 12);
    uint32_t l2 = get_le(b + 16), r2 = get_le(b + 20), l3 = get_le(b + 24), r3 = get_le(b + 28);
    const uint32_t k0l = l0, k0r = r0, k1l = l1, k1r = r1, k2l = l2, k2r = r2, k3l = l3, k3r = r3;
    r0 ^= P[17];
    r1 ^= P[17];
    r2 ^= P[17];
    r3 ^= P[17];
    for (int i = 16; i >= 2; i -= 2) {
      l0 ^= P[i] ^ F(r0);
      l1 ^= P[i] ^ F(r1);
      l2 ^= P[i] ^ F(r2);
      l3 ^= P[i] ^ F(r3);
      r0 ^= P[i - 1] ^ F(l0);
      r1 ^= P[i - 1] ^ F(l1);
      r2 ^= P[i - 1] ^ F(l2);
      r3 ^= P[i - 1] ^ F(l3);
    }
    l0 ^= P[0];
    l1 ^= P[0];
    l2 ^= P[0];
    l3 ^= P[0];
    put_le(b, l0 ^ xl);
    put_le(b + 4, r0 ^ xr);
    put_le(b + 8, l1 ^ k0l);
    put_le(b + 12, r1 ^ k0r);
    put_le(b + 16, l2 ^ k1l);
    put_le(b + 20, r2 ^ k1r);
    put_le(b + 24, l3 ^ k2l);
    put_le(b + 28, r3 ^ k2r);
    xl = k3l;
    xr = k3r;
  }
  for (; blocks > 0; --blocks, b += 8) {
    uint32_t l = get_le(b), r = get_le(b + 4);
    const uint32_t kl = l, kr = r;
    r ^= P[17];
    for (int i = 16; i >= 2; i -= 2) {
      l ^= P[i] ^ F(r);
      r ^= P[i - 1] ^ F(l);
    }
    l ^= P[0];
    put_le(b, l ^ xl);
    put_le(b + 4, r ^ xr);
    xl = kl;
    xr = kr;
  }
  *cl = xl;
  *cr = xr;
}

/* Reads up to CHUNK bytes, short only at the end of the file. */
static ssize_t read_chunk(int fd) {
  size_t got = 0;
  while (got < CHUNK) {
    ssize_t n = read(fd, buf + got, CHUNK - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += (size_t)n;
  }
  return (ssize_t)got;
}

static int write_all(int fd, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t w = write(fd, buf + done, n - done);
    if (w <= 0) return -1;
    done += (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 5 || (argv[1][0] != 'E' && argv[1][0] != 'D') || argv[1][1] != 0) {
    fprintf(stderr, "usage: %s E|D KEY IN OUT\n", argv[0]);
    return 2;
  }
  const int encipher = argv[1][0] == 'E';
  make_subkeys(argv[2]);
  int in = open(argv[3], O_RDONLY);
  int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    perror("open");
    return 1;
  }
  uint32_t cl = 0x01234567u, cr = 0x89ABCDEFu;
  for (;;) {
    ssize_t n = read_chunk(in);
    if (n < 0) {
      perror("read");
      return 1;
    }
    if (n == 0) break;
    size_t whole = ((size_t)n + 7) / 8 * 8;
    if (!encipher && whole != (size_t)n) {
      fprintf(stderr, "%s: not a whole number of blocks\n", argv[3]);
      return 1;
    }
    memset(buf + n, 0, whole - (size_t)n);
    if (encipher)
      encipher_chain(buf, whole / 8, &cl, &cr);
    else
      decipher_chain(buf, whole / 8, &cl, &cr);
    if (write_all(out, whole) != 0) {
      perror("write");
      return 1;
    }
    if (whole < CHUNK) break;
  }
  return close(out) == 0 && close(in) == 0 ? 0 : 1;
}
