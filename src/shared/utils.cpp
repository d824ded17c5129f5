#include "shared/utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "datamodel/expr_and_features/classes.h"
#include "shared/exceptions.h"
#include "shared/regex.h"
#include "value/bigint.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

// --- Hashing ----------------------------------------------------------------------------------

namespace {

// SHA-256 as FIPS 180-4 defines it, kept here so that the engine needs no cryptography library
// (loading one cost every process a few milliseconds at start) for the one digest it takes.
constexpr std::uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// The two round functions with their rotations nested (rotating a xor is xoring the rotations):
// one copy of the word each instead of one per rotation, where the processor's rotation
// overwrites its operand.
inline std::uint32_t big_sigma0(std::uint32_t a) {
  return rotr(rotr(rotr(a, 9) ^ a, 11) ^ a, 2); // rotr 2 ^ rotr 13 ^ rotr 22
}
inline std::uint32_t big_sigma1(std::uint32_t e) {
  return rotr(rotr(rotr(e, 14) ^ e, 5) ^ e, 6); // rotr 6 ^ rotr 11 ^ rotr 25
}
inline std::uint32_t load_be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

// The message schedule, words 16 to 63 from the block's sixteen.
#if defined(__SSE2__)
// Four words a step in vector registers (SSE2 is part of every x86-64 processor): the step's
// first two words need s1 of the two words before the step, its last two s1 of its first two.
#define TV_SHR(x, n) _mm_srli_epi32(x, n)
#define TV_SHL(x, n) _mm_slli_epi32(x, n)
inline __m128i small_sigma0_x4(__m128i x) { // rotr 7 ^ rotr 18 ^ shr 3
  return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(TV_SHR(x, 7), TV_SHL(x, 25)),
                                     _mm_xor_si128(TV_SHR(x, 18), TV_SHL(x, 14))),
                       TV_SHR(x, 3));
}
inline __m128i small_sigma1_x4(__m128i x) { // rotr 17 ^ rotr 19 ^ shr 10
  return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(TV_SHR(x, 17), TV_SHL(x, 15)),
                                     _mm_xor_si128(TV_SHR(x, 19), TV_SHL(x, 13))),
                       TV_SHR(x, 10));
}
#undef TV_SHL
#undef TV_SHR
[[gnu::always_inline]] inline void sha256_schedule(std::uint32_t w[64]) {
#pragma GCC unroll 12
  for (int t = 16; t < 64; t += 4) {
    const auto at = [&](int i) { return reinterpret_cast<__m128i*>(w + i); };
    const __m128i partial = _mm_add_epi32(
        _mm_add_epi32(_mm_loadu_si128(at(t - 16)), small_sigma0_x4(_mm_loadu_si128(at(t - 15)))),
        _mm_loadu_si128(at(t - 7)));
    // s1 of zero is zero: the last two words take nothing from the first addition.
    const __m128i low = _mm_add_epi32(partial, small_sigma1_x4(_mm_loadl_epi64(at(t - 2))));
    const __m128i high = _mm_slli_si128(small_sigma1_x4(low), 8);
    _mm_storeu_si128(at(t), _mm_add_epi32(low, high));
  }
}
#else
inline void sha256_schedule(std::uint32_t w[64]) {
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
}
#endif

// The portable block function: the schedule computed first, then all 64 rounds written out with
// the eight working words renamed from round to round instead of moved. Ch and Maj are in their
// three-operation forms; Maj's (a ^ b) is the next round's (b ^ c), which the compiler keeps
// rather than computes again. Written once, compiled into each block function below for the
// instructions it may use.
[[gnu::always_inline]] inline void sha256_rounds(std::uint32_t state[8],
                                                 const unsigned char* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = load_be32(block + 4 * i);
  sha256_schedule(w);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#define TV_SHA256_ROUND(a, b, c, d, e, f, g, h, i, wi)                                             \
  do {                                                                                             \
    h += big_sigma1(e) + (g ^ (e & (f ^ g))) + kSha256Rounds[i] + (wi);                            \
    d += h;                                                                                        \
    h += big_sigma0(a) + (b ^ ((a ^ b) & (b ^ c)));                                                \
  } while (0)
#define TV_SHA256_EIGHT(i, W)                                                                      \
  TV_SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0, W((i) + 0));                                    \
  TV_SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1));                                    \
  TV_SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2));                                    \
  TV_SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3));                                    \
  TV_SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4));                                    \
  TV_SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5));                                    \
  TV_SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6));                                    \
  TV_SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7))
#define TV_SHA256_WORD(i) w[i]
  TV_SHA256_EIGHT(0, TV_SHA256_WORD);
  TV_SHA256_EIGHT(8, TV_SHA256_WORD);
  TV_SHA256_EIGHT(16, TV_SHA256_WORD);
  TV_SHA256_EIGHT(24, TV_SHA256_WORD);
  TV_SHA256_EIGHT(32, TV_SHA256_WORD);
  TV_SHA256_EIGHT(40, TV_SHA256_WORD);
  TV_SHA256_EIGHT(48, TV_SHA256_WORD);
  TV_SHA256_EIGHT(56, TV_SHA256_WORD);
#undef TV_SHA256_WORD
#undef TV_SHA256_EIGHT
#undef TV_SHA256_ROUND
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void sha256_block(std::uint32_t state[8], const unsigned char* block) {
  sha256_rounds(state, block);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_SHA256_EXTENSIONS 1

// The same rounds where the processor rotates into another register (BMI2's rorx): without the
// copy of each word that a rotation in place needs, an eighth fewer instructions a block. Its
// source is the portable function's: kept from being folded into that one.
#if defined(__clang__)
__attribute__((target("bmi2"))) void sha256_block_bmi2(
#else
__attribute__((target("bmi2"), no_icf)) void sha256_block_bmi2(
#endif
    std::uint32_t state[8], const unsigned char* block) {
  sha256_rounds(state, block);
}

// The block function on the processor's SHA extensions: a digest per feature identity is taken
// thousands of times a request. The state is held as the instructions want it, ABEF and CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void
sha256_block_extensions(std::uint32_t state[8], const unsigned char* block) {
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  const __m128i abef_before = abef;
  const __m128i cdgh_before = cdgh;
  __m128i words[4];
  for (int group = 0; group < 16; ++group) {
    __m128i w;
    if (group < 4) {
      w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group)),
                           byte_order);
    } else {
      // W[t-16] + s0(W[t-15]), then + W[t-7], then + s1(W[t-2]) for the four words of the group.
      __m128i t = _mm_sha256msg1_epu32(words[group & 3], words[(group + 1) & 3]);
      t = _mm_add_epi32(t, _mm_alignr_epi8(words[(group + 3) & 3], words[(group + 2) & 3], 4));
      w = _mm_sha256msg2_epu32(t, words[(group + 3) & 3]);
    }
    words[group & 3] = w;
    __m128i k = _mm_add_epi32(
        w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256Rounds + 4 * group)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
    k = _mm_shuffle_epi32(k, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
  }
  abef = _mm_add_epi32(abef, abef_before);
  cdgh = _mm_add_epi32(cdgh, cdgh_before);
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

struct ProcessorFeatures {
  bool sha = false; // with the SSSE3 and SSE4.1 its block function uses
  bool bmi2 = false;
};

ProcessorFeatures processor_features() {
  ProcessorFeatures out;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    return out;
  const bool ssse3 = (ecx & (1U << 9)) != 0;
  const bool sse41 = (ecx & (1U << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
    return out;
  out.sha = ssse3 && sse41 && (ebx & (1U << 29)) != 0;
  out.bmi2 = (ebx & (1U << 8)) != 0;
  return out;
}
#endif

using Sha256Block = void (*)(std::uint32_t state[8], const unsigned char* block);

// Chosen on the first digest (the processor does not change while the process runs); a digest
// taken by another file's initialisation at load finds it chosen.
Sha256Block sha256_block_here() {
  static const Sha256Block chosen = [] {
#ifdef TV_SHA256_EXTENSIONS
    const ProcessorFeatures features = processor_features();
    if (features.sha)
      return &sha256_block_extensions;
    if (features.bmi2)
      return &sha256_block_bmi2;
#endif
    return &sha256_block;
  }();
  return chosen;
}

} // namespace

namespace {

// `v` as its bytes, most significant first, in one store.
template <class U> void store_big_endian(unsigned char* p, U v) {
  if constexpr (std::endian::native == std::endian::little)
    v = std::byteswap(v);
  std::memcpy(p, &v, sizeof(v));
}

Sha256Bytes sha256_with(Sha256Block block, std::string_view data) {
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 64 * 64;
  for (std::size_t at = 0; at < whole; at += 64)
    block(state, bytes + at);
  // The tail, the 0x80 marker and the message length in bits fill one or two last blocks; a
  // tail under 56 bytes (every node identity's key) fills one, and only that one is cleared.
  const std::size_t rest = data.size() - whole;
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  unsigned char tail[128];
  std::memset(tail, 0, tail_size);
  std::copy_n(bytes + whole, rest, tail);
  tail[rest] = 0x80;
  store_big_endian(tail + tail_size - 8, static_cast<std::uint64_t>(data.size()) * 8);
  block(state, tail);
  if (tail_size == 128)
    block(state, tail + 64);
  Sha256Bytes out;
  for (int i = 0; i < 8; ++i)
    store_big_endian(out.data() + 4 * i, state[i]);
  return out;
}

} // namespace

Sha256Bytes sha256_bytes(std::string_view data) {
  return sha256_with(sha256_block_here(), data);
}

std::string sha256_digest(std::string_view data) {
  const Sha256Bytes digest = sha256_bytes(data);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

namespace sha256_detail {

bool engine_available(Sha256Engine engine) {
  if (engine == Sha256Engine::PORTABLE)
    return true;
#ifdef TV_SHA256_EXTENSIONS
  const ProcessorFeatures features = processor_features();
  return engine == Sha256Engine::EXTENSIONS ? features.sha : features.bmi2;
#else
  return false;
#endif
}

Sha256Bytes sha256_bytes_on(Sha256Engine engine, std::string_view data) {
  if (!engine_available(engine))
    throw ApplicationException("SHA256-ENGINE-UNAVAILABLE",
                               "This processor cannot run the requested SHA-256 block function");
#ifdef TV_SHA256_EXTENSIONS
  if (engine == Sha256Engine::EXTENSIONS)
    return sha256_with(&sha256_block_extensions, data);
  if (engine == Sha256Engine::ROTATE_EXTENSIONS)
    return sha256_with(&sha256_block_bmi2, data);
#endif
  return sha256_with(&sha256_block, data);
}

} // namespace sha256_detail

std::string sha256_hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest = sha256_digest(data);
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

namespace {

// A base, the largest power of it a 32-bit limb holds, and that power's exponent.
struct RuntimeRadix {
  explicit constexpr RuntimeRadix(std::uint64_t b) : base_(b), chunk_(b) {
    while (chunk_ * base_ <= 0xFFFFFFFFULL) {
      chunk_ *= base_;
      ++digits_;
    }
  }
  constexpr std::uint64_t base() const { return base_; }
  constexpr std::uint64_t chunk() const { return chunk_; }
  constexpr int digits() const { return digits_; }
  std::uint64_t base_;
  std::uint64_t chunk_;
  int digits_ = 1;
};

// The same for a base known when compiling: the divisions below become multiplications.
template <std::uint64_t B> struct FixedRadix {
  static constexpr RuntimeRadix radix{B};
  static constexpr std::uint64_t base() { return B; }
  static constexpr std::uint64_t chunk() { return radix.chunk_; }
  static constexpr int digits() { return radix.digits_; }
};

// Writes the digits of the number in `limbs` (big-endian, limbs[first] the first that is not
// zero) backwards, ending before `out`; returns where they begin. The number is divided by the
// largest power of the base a limb holds, giving that many digits per pass.
template <typename Radix>
char* write_digits(std::uint32_t* limbs, std::size_t size, std::size_t first, const Radix& radix,
                   std::string_view alphabet, char* out) {
  while (first < size) {
    std::uint64_t remainder = 0;
    for (std::size_t i = first; i < size; ++i) {
      const std::uint64_t cur = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(cur / radix.chunk());
      remainder = cur % radix.chunk();
    }
    while (first < size && limbs[first] == 0)
      ++first;
    // The highest chunk has no leading zeros; every lower one is written in full.
    const bool highest = first == size;
    for (int d = 0; d < radix.digits() && !(highest && remainder == 0); ++d) {
      *--out = alphabet[remainder % radix.base()];
      remainder /= radix.base();
    }
  }
  return out;
}

} // namespace

std::string custom_base_encode_bytes(std::string_view big_endian, std::string_view alphabet) {
  if (alphabet.empty())
    throw value::ValueError("alphabet must not be empty");
  const std::uint64_t base = alphabet.size();
  if (base < 2)
    throw value::ValueError("alphabet must have at least two letters");
  // Every feature identity is hashed and encoded: a digest's limbs and digits fit on the stack.
  const std::size_t size = (big_endian.size() + 3) / 4;
  std::uint32_t small_limbs[16];
  std::vector<std::uint32_t> large_limbs;
  std::uint32_t* limbs = small_limbs;
  if (size > std::size(small_limbs)) {
    large_limbs.resize(size);
    limbs = large_limbs.data();
  }
  std::fill(limbs, limbs + size, 0U);
  const std::size_t pad = size * 4 - big_endian.size();
  for (std::size_t i = 0; i < big_endian.size(); ++i) {
    const std::size_t at = i + pad;
    limbs[at / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(big_endian[i]))
                     << (8 * (3 - at % 4));
  }
  std::size_t first = 0;
  while (first < size && limbs[first] == 0)
    ++first;
  if (first == size)
    return std::string(1, alphabet[0]);
  // At most one digit per bit, the base being at least two.
  const std::size_t most = big_endian.size() * 8;
  char small_digits[16 * 32];
  std::string large_digits;
  char* end = small_digits + std::size(small_digits);
  if (most > std::size(small_digits)) {
    large_digits.resize(most);
    end = large_digits.data() + most;
  }
  char* begin = nullptr;
  if (base == ALPHANUM_HASH_ALPHABET.size())
    begin = write_digits(limbs, size, first, FixedRadix<ALPHANUM_HASH_ALPHABET.size()>(), alphabet,
                         end);
  else if (base == ALPHANUM_HASH_ALPHABET_CASE_SENSITIVE.size())
    begin = write_digits(limbs, size, first,
                         FixedRadix<ALPHANUM_HASH_ALPHABET_CASE_SENSITIVE.size()>(), alphabet, end);
  else
    begin = write_digits(limbs, size, first, RuntimeRadix(base), alphabet, end);
  return std::string(begin, end);
}

std::string custom_base_encode(const Value& num, std::string_view alphabet) {
  if (!num.is_int())
    throw value::TypeError("num must be an int, not " + std::string(num.type_name()));
  if (alphabet.empty())
    throw value::ValueError("alphabet must not be empty");
  value::BigInt n = num.as_big_int();
  if (n.is_negative())
    throw value::ValueError("custom_base_encode needs a non-negative number");
  if (n.is_zero())
    return std::string(1, alphabet[0]);
  value::BigInt base(static_cast<std::int64_t>(alphabet.size()));
  std::string reversed;
  while (!n.is_zero()) {
    value::BigInt q, r;
    value::BigInt::floor_divmod(n, base, q, r);
    reversed += alphabet[static_cast<std::size_t>(*r.to_int64())];
    n = q;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string alphanum_hash(std::string_view input_string, std::int64_t length, bool case_sensitive) {
  if (length < 0)
    throw value::ValueError("length must be at least 0");
  std::string_view alphabet =
      case_sensitive ? ALPHANUM_HASH_ALPHABET_CASE_SENSITIVE : ALPHANUM_HASH_ALPHABET;
  std::string encoded = custom_base_encode_bytes(sha256_digest(input_string), alphabet);
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  while (out.size() < static_cast<std::size_t>(length))
    out += encoded.substr(0, static_cast<std::size_t>(length) - out.size());
  return out;
}

std::string alphanum_hash(const Value& input_string, std::int64_t length, bool case_sensitive) {
  if (input_string.is_none())
    throw ApplicationException("ALPHANUMHASH-ON-NONE",
                               "Input string cannot be None using alphanum_hash()");
  if (input_string.is_tuple())
    return alphanum_hash(std::string_view(indented_json(input_string)), length, case_sensitive);
  if (!input_string.is_str())
    throw value::TypeError("alphanum_hash needs a str or a tuple, not " +
                           std::string(input_string.type_name()));
  return alphanum_hash(std::string_view(input_string.as_str()), length, case_sensitive);
}

// --- JSON -------------------------------------------------------------------------------------

namespace {

std::string format_timestamp(const value::Date& d, const value::Time& t) {
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", d.year, d.month, d.day,
                     t.hour, t.minute, t.second, t.microsecond / 1000);
}

std::optional<Value> call_method(const Value& obj, std::string_view name) {
  std::optional<Value> method;
  try {
    method = obj.as_object()->getattr(name);
  } catch (const value::AttributeError&) {
    return std::nullopt;
  }
  if (!method || !method->is_callable())
    return std::nullopt;
  return method->call({});
}

Value default_rules(const Value& obj) {
  if (obj.is_set())
    return Value::list(obj.as_set().items());
  if (obj.is_uuid())
    return Value(obj.uuid_text());
  if (obj.is_date())
    return Value(format_timestamp(obj.as_date(), value::Time{}));
  if (obj.is_datetime()) {
    value::DateTime dt = obj.as_datetime();
    return Value(format_timestamp(dt.date, dt.time));
  }
  if (obj.is_object()) {
    if (auto feature = obj.object_as<datamodel::Feature>())
      return feature->to_dict();
    for (std::string_view method : {"to_dict", "model_dump", "to_json"})
      if (auto result = call_method(obj, method))
        return *result;
  }
  throw value::TypeError("Object of type " + std::string(obj.type_name()) +
                         " is not JSON serializable");
}

} // namespace

Value my_json_default(const Value& obj) {
  try {
    return default_rules(obj);
  } catch (const value::TypeError&) {
    return Value(obj.type_name());
  }
}

value::JsonDumpOptions my_json_options(value::JsonDumpOptions options) {
  options.default_fn = my_json_default;
  return options;
}

std::string indented_json(const Value& v) {
  value::JsonDumpOptions options;
  options.indent = 4;
  options.sort_keys = true;
  return value::json_dumps(v, my_json_options(options));
}

std::string pprint(const Value& stuff, bool as_string) {
  std::string text = indented_json(stuff);
  if (as_string)
    return text;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

namespace {

const void* identity_of(const Value& v) {
  switch (v.kind()) {
  case value::Kind::LIST:
  case value::Kind::TUPLE:
    return &v.items();
  case value::Kind::DICT:
    return v.as_dict().impl.get();
  case value::Kind::OBJECT:
    return v.as_object().get();
  default:
    return nullptr;
  }
}

std::string type_printed(const Value& v) {
  if (v.is_object())
    return "<class '" + v.as_object()->type_name() + "'>";
  return "<class '" + std::string(v.type_name()) + "'>";
}

Value serialize_rec(const Value& obj, std::unordered_set<const void*>& memo) {
  const void* id = identity_of(obj);
  if (id && memo.count(id))
    return Value("<circular_ref>");
  if (id)
    memo.insert(id);
  struct Release {
    std::unordered_set<const void*>& memo;
    const void* id;
    ~Release() {
      if (id)
        memo.erase(id);
    }
  } release{memo, id};
  if (obj.is_dict()) {
    Value out = Value::dict();
    for (const auto& [k, v] : obj.as_dict().entries())
      out.as_dict().set(k, serialize_rec(v, memo));
    return out;
  }
  if (obj.is_sequence()) {
    Value out = Value::list();
    for (const Value& item : obj.items())
      out.items().push_back(serialize_rec(item, memo));
    return out;
  }
  if (obj.is_enum())
    return Value("<enum '" + obj.enum_type().name + "'>" + obj.as_str());
  if (obj.is_object()) {
    for (std::string_view method : {"to_dict", "model_dump"}) {
      std::optional<Value> data;
      try {
        data = call_method(obj, method);
      } catch (const value::PyError&) {
        data.reset();
      }
      if (data && data->is_dict()) {
        Value out = Value::dict();
        for (const auto& [k, v] : data->as_dict().entries()) {
          if (k.is_str() && !k.as_str().empty() && k.as_str()[0] == '_')
            continue;
          out.as_dict().set(k, serialize_rec(v, memo));
        }
        return out;
      }
    }
    // An object that stands for a list of records (a parse's nodes) writes as that list.
    std::optional<Value> items;
    try {
      items = call_method(obj, "to_json");
    } catch (const value::PyError&) {
      items.reset();
    }
    if (items && items->is_list())
      return serialize_rec(*items, memo);
  }
  return Value(type_printed(obj) + obj.str());
}

} // namespace

Value serialize_object_for_logging(const Value& obj) {
  std::unordered_set<const void*> memo;
  return serialize_rec(obj, memo);
}

// --- Lists and mappings -----------------------------------------------------------------------

Value::List deduplicate_preserve_order(const Value::List& arr) {
  Value seen = Value::set();
  Value::List out;
  for (const Value& item : arr)
    if (seen.as_set().add(item))
      out.push_back(item);
  return out;
}

std::vector<std::shared_ptr<datamodel::Expr>> deduplicate_identifier_expr_preserve_order(
    const std::vector<std::shared_ptr<datamodel::Expr>>& arr) {
  auto printed = [](const std::shared_ptr<datamodel::Expr>& e) {
    return e ? e->repr() : std::string("None");
  };
  auto arr_printed = [&] {
    std::string s = "[";
    for (std::size_t i = 0; i < arr.size(); ++i)
      s += (i ? ", " : "") + printed(arr[i]);
    return s + "]";
  };
  try {
    std::unordered_set<std::string> seen;
    std::vector<std::shared_ptr<datamodel::Expr>> out;
    for (const auto& item : arr) {
      auto* ident = dynamic_cast<const datamodel::IdentifierExpr*>(item.get());
      if (!ident)
        throw ApplicationException("ITEM-IS-NOT-AN-IDENTIFIER-EXPR",
                                   "item=" + printed(item) + " is not an IdentifierExpr");
      if (ident->value.empty())
        throw ApplicationException("ITEM-IS-NOT-AN-IDENTIFIER-EXPR-OTHERWISE-IT-WOULD-HAVE-A-VALUE",
                                   "item=" + printed(item) +
                                       " is not an IdentifierExpr otherwise it would have a value");
      if (seen.insert(ident->value).second)
        out.push_back(item);
    }
    return out;
  } catch (const std::exception& e) {
    throw ApplicationException("IMPOSSIBLE-TO-DEDUPLICATE",
                               "Impossible to deduplicate arr=" + arr_printed() +
                                   " because e=" + e.what());
  }
}

Value::List remove_nones(const Value::List& arr) {
  Value::List out;
  for (const Value& v : arr)
    if (!v.is_none())
      out.push_back(v);
  return out;
}

std::vector<std::string> subtract_arrays_ordered(const std::vector<std::string>& main,
                                                 const std::vector<std::string>& to_remove) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& s : to_remove)
    ++counts[s];
  std::vector<std::string> out;
  for (const auto& s : main) {
    auto it = counts.find(s);
    if (it != counts.end() && it->second > 0) {
      --it->second;
      continue;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> subtract_arrays_all(const std::vector<std::string>& main,
                                             const std::vector<std::string>& to_remove) {
  std::unordered_set<std::string> drop(to_remove.begin(), to_remove.end());
  std::vector<std::string> out;
  for (const auto& s : main)
    if (!drop.count(s))
      out.push_back(s);
  return out;
}

Value::List replace_item_by_items(const std::vector<std::string>& lst,
                                  std::string_view item_to_replace,
                                  const Value::List& replacements) {
  Value::List out;
  for (const auto& s : lst) {
    if (s == item_to_replace)
      out.insert(out.end(), replacements.begin(), replacements.end());
    else
      out.push_back(Value(s));
  }
  return out;
}

namespace {
void flatten_into(const Value::List& arr, Value::List& out) {
  for (const Value& item : arr) {
    if (item.is_list())
      flatten_into(item.items(), out);
    else
      out.push_back(item);
  }
}
} // namespace

Value::List flatten_nested_array(const Value::List& arr) {
  Value::List out;
  flatten_into(arr, out);
  return out;
}

Value flatten_dicts(const Value::List& dict_list) {
  Value out = Value::dict();
  for (const Value& d : dict_list) {
    if (!d.is_dict())
      throw value::TypeError("'" + std::string(d.type_name()) + "' object is not a mapping");
    for (const auto& [k, v] : d.as_dict().entries())
      out.as_dict().set(k, v);
  }
  return out;
}

Value get_item_at_idx(const Value& arr, std::int64_t idx, Value fallback) {
  if (arr.is_none())
    throw ApplicationException("ARR-IS-NONE", "arr is None");
  if (!arr.is_list())
    throw ApplicationException("ARR-IS-NOT-A-LIST",
                               "arr is not a list: type(arr)=" + type_printed(arr));
  if (idx >= 0 && static_cast<std::size_t>(idx) < arr.items().size())
    return arr.items()[static_cast<std::size_t>(idx)];
  return fallback;
}

Value empty_dict_if_none(const Value& key, const Value& v) {
  Value out = Value::dict();
  if (!v.is_none())
    out.as_dict().set(key, v);
  return out;
}

// --- Texts ------------------------------------------------------------------------------------

std::string replace_at_start(std::string_view original_str, std::string_view string_to_replace,
                             std::string_view replacement) {
  if (original_str.substr(0, string_to_replace.size()) == string_to_replace)
    return std::string(replacement) + std::string(original_str.substr(string_to_replace.size()));
  return std::string(original_str);
}

namespace {
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // Python's str.replace("", x): x before every character and at the end.
    for (char32_t cp : value::decode_utf8(text)) {
      out += to;
      out += value::encode_utf8(cp);
    }
    out += to;
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t found = text.find(from, pos);
    if (found == std::string_view::npos)
      break;
    out.append(text.substr(pos, found - pos));
    out += to;
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}
} // namespace

std::string replace_multiple(std::string_view original_str,
                             const std::vector<std::string>& strings_to_replace,
                             std::string_view replace_by) {
  std::string current(original_str);
  for (const auto& s : strings_to_replace)
    current = replace_all(current, s, replace_by);
  return current;
}

std::string replace_multiple_at_start(std::string_view original_str,
                                      const std::vector<std::string>& strings_to_replace,
                                      std::string_view replace_by) {
  std::string current(original_str);
  for (const auto& s : strings_to_replace)
    current = replace_at_start(current, s, replace_by);
  return current;
}

std::string
transform_outside_quotes(std::string_view text,
                         const std::function<std::string(std::string_view)>& transform_function) {
  bool in_single = false, in_backtick = false;
  std::string out;
  for (char32_t cp : value::decode_utf8(text)) {
    std::string ch = value::encode_utf8(cp);
    if (cp == U'\'' && !in_backtick) {
      out += ch;
      in_single = !in_single;
    } else if (cp == U'`' && !in_single) {
      out += ch;
      in_backtick = !in_backtick;
    } else if (in_single || in_backtick) {
      out += ch;
    } else {
      out += transform_function(ch);
    }
  }
  return out;
}

bool is_like(const std::optional<std::string>& pattern, const std::optional<std::string>& content) {
  if (!pattern || !content)
    return false;
  Regex re("^" + replace_all(*pattern, "%", "(.*)") + "$");
  return re.match(*content).has_value();
}

namespace {
// What each byte may be in a name: 1 a first character (letters and digits), 2 a later one.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool other = c == '_' || c == '.' || c == '/' || c == ':' || c == '@' || c == '#';
    t[std::size_t(c)] = std::uint8_t((alnum ? 1 : 0) | (alnum || other ? 2 : 0));
  }
  return t;
}();
} // namespace

bool is_valid_name(std::string_view v) {
  // ^[a-zA-Z0-9][a-zA-Z0-9_./:@#]*$ without a regular expression (every name of a request is
  // checked, often several times, and names run to dozens of bytes: one table read a byte);
  // "$" also holds before one final line feed.
  if (v.ends_with('\n'))
    v.remove_suffix(1);
  if (v.empty() || !(kNameBytes[std::uint8_t(v.front())] & 1))
    return false;
  std::uint8_t all = 2;
  for (char c : v.substr(1))
    all &= kNameBytes[std::uint8_t(c)];
  return all != 0;
}

std::pair<std::optional<std::string>, std::string> get_namespace(std::string_view feature_name) {
  std::size_t dot = feature_name.rfind('.');
  if (dot == std::string_view::npos)
    return {std::nullopt, std::string(feature_name)};
  return {std::string(feature_name.substr(0, dot)), std::string(feature_name.substr(dot + 1))};
}

std::pair<std::optional<std::string>, std::string>
get_namespace(const std::optional<std::string>& feature_name) {
  if (!feature_name)
    throw ApplicationException("FEATURE-NAME-IS-NONE", "feature_name is None");
  return get_namespace(std::string_view(*feature_name));
}

std::optional<double> interval_parse(std::string_view s) {
  static const Regex kDuration("^(\\d+(?:\\.\\d+)?)(ms|s|m|h|d)$");
  auto m = kDuration.match(s);
  if (!m)
    return std::nullopt;
  std::string number = *m->group(1);
  // \d is Unicode-wide: float() reads other decimal digits by their values, as Python does.
  double amount = value::to_float(Value(number)).as_float();
  std::string unit = *m->group(2);
  double factor = unit == "ms"  ? 0.001
                  : unit == "s" ? 1
                  : unit == "m" ? 60
                  : unit == "h" ? 3600
                                : 86400;
  return amount * factor;
}

} // namespace tarnvale::shared
