// SPDX-License-Identifier: Apache-2.0
// The provider on Windows: SHA-1, RSA key pairs, signatures, random bytes and
// the per-user key containers, all from the system's own RSA provider of type
// PROV_RSA_FULL through CryptoAPI. Its byte orders are the container's own, so
// nothing is reversed here.
#include "Provider.h"
#include "SystemKeyContainer.h"
#include "base/Secret.h"

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace kestrawin::crypto {
namespace {

// The providers used, in order of preference: "Strong" is what Windows uses
// by default since XP; "Enhanced" gives the same pairs, hashes and
// signatures. ("Base" is never used: its pairs are too short to write.)
constexpr const wchar_t* kProviderNames[] = {MS_STRONG_PROV_W, MS_ENHANCED_PROV_W};

constexpr DWORD kMaxKeyBits = 16384;

// "what: the system's words (0x80090016)".
std::string SystemError(const char* what, DWORD code)
{
    std::string text = what;
    text += ": ";
    char* message = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    if (n > 0 && message) {
        std::string words(message, n);
        while (!words.empty()
               && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '
                   || words.back() == '.'))
            words.pop_back();
        text += words + " ";
    }
    if (message) LocalFree(message);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return text + "(" + hex + ")";
}

std::string LastError(const char* what)
{
    return SystemError(what, GetLastError());
}

// An acquired provider context, released when the last user drops it.
class ProviderContext {
public:
    explicit ProviderContext(HCRYPTPROV handle) : handle_(handle) {}
    ~ProviderContext() { CryptReleaseContext(handle_, 0); }
    ProviderContext(const ProviderContext&) = delete;
    ProviderContext& operator=(const ProviderContext&) = delete;
    [[nodiscard]] HCRYPTPROV get() const { return handle_; }

private:
    HCRYPTPROV handle_;
};

template <BOOL(WINAPI* Destroy)(ULONG_PTR)>
class Handle {
public:
    Handle() = default;
    ~Handle()
    {
        if (handle_) Destroy(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            if (handle_) Destroy(handle_);
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    [[nodiscard]] ULONG_PTR get() const { return handle_; }
    [[nodiscard]] ULONG_PTR* out() { return &handle_; }

private:
    ULONG_PTR handle_ = 0;
};
using Key = Handle<CryptDestroyKey>;
using Hash = Handle<CryptDestroyHash>;

// Bytes holding key material, wiped when dropped.
struct KeyBytes {
    Bytes bytes;
    explicit KeyBytes(std::size_t n = 0) : bytes(n) {}
    ~KeyBytes() { Wipe(bytes.data(), bytes.size()); }
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
};

// The provider chosen for this process (the first of kProviderNames the
// system has) and a context without a container on it, for hashing,
// verifying and random bytes.
struct Library {
    const wchar_t* provider = nullptr;
    std::shared_ptr<ProviderContext> context;
};

Expected<const Library*> GetLibrary()
{
    static Library lib;
    static std::string loadError;
    static std::once_flag once;
    std::call_once(once, [] {
        DWORD code = 0;
        for (const wchar_t* name : kProviderNames) {
            HCRYPTPROV handle = 0;
            if (CryptAcquireContextW(&handle, nullptr, name, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
                lib.provider = name;
                lib.context = std::make_shared<ProviderContext>(handle);
                return;
            }
            code = GetLastError();
        }
        loadError = SystemError("no RSA provider of type PROV_RSA_FULL", code);
    });
    if (!lib.context) return Result::fail(Outcome::CryptoFailure, loadError);
    return &lib;
}

// The library, or null when it cannot be loaded (the callers' own failure
// says so).
const Library* LibraryOrNull()
{
    const auto lib = GetLibrary();
    return lib ? *lib : nullptr;
}

// A fresh context without a container: each pair lives in one of its own, as
// the context's signature pair, so that signing picks exactly that pair.
Expected<std::shared_ptr<ProviderContext>> NewPairContext(const char* what)
{
    const auto lib = GetLibrary();
    if (!lib) return lib.result();
    HCRYPTPROV handle = 0;
    if (!CryptAcquireContextW(&handle, nullptr, (*lib)->provider, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return Result::fail(Outcome::CryptoFailure, LastError(what));
    return std::make_shared<ProviderContext>(handle);
}

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::uint32_t LE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The provider's key blobs: an 8-byte BLOBHEADER, then magic, bit length and
// public exponent, then the numbers, least significant byte first.
constexpr std::size_t kBlobHeader = 20;
constexpr std::uint32_t kPublicMagic = 0x31415352;  // "RSA1"
constexpr std::uint32_t kPrivateMagic = 0x32415352; // "RSA2"

void PutBlobHeader(std::uint8_t* p, std::uint8_t type, std::uint32_t magic, std::uint32_t bits,
                   std::uint32_t exponent)
{
    p[0] = type;
    p[1] = CUR_BLOB_VERSION;
    p[2] = p[3] = 0;
    Put32(p + 4, CALG_RSA_SIGN);
    Put32(p + 8, magic);
    Put32(p + 12, bits);
    Put32(p + 16, exponent);
}

Result ExportBlob(HCRYPTKEY key, DWORD type, KeyBytes* out)
{
    DWORD n = 0;
    if (!CryptExportKey(key, 0, type, 0, nullptr, &n))
        return Result::fail(Outcome::CryptoFailure, LastError("cannot read the key"));
    out->bytes.resize(n);
    if (!CryptExportKey(key, 0, type, 0, out->bytes.data(), &n) || n < kBlobHeader)
        return Result::fail(Outcome::CryptoFailure, LastError("cannot read the key"));
    out->bytes.resize(n);
    return Result::success();
}

// ------------------------------------------------- PKCS#8 PEM, both ways

// The private key file form the Linux build writes: PKCS#8 PrivateKeyInfo
// holding a PKCS#1 RSAPrivateKey, in DER, base64 between PEM lines.
constexpr const char* kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr const char* kPemEnd = "-----END PRIVATE KEY-----";
constexpr std::uint8_t kRsaAlgorithm[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                          0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool FromBase64(std::string_view text, Bytes* out)
{
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        const char* at = std::strchr(kBase64, c);
        if (!at || c == '\0') return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(at - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return true;
}

void ToBase64Lines(ByteView bytes, std::string* out)
{
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k) {
            *out += i + k <= bytes.size() ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
            if (++column == 64) {
                *out += '\n';
                column = 0;
            }
        }
    }
    if (column) *out += '\n';
}

// A DER reader over untrusted bytes: never reads past its end.
class Der {
public:
    explicit Der(ByteView bytes) : bytes_(bytes) {}
    // The contents of the next element if it has this tag.
    bool Next(std::uint8_t tag, ByteView* contents)
    {
        if (at_ + 2 > bytes_.size() || bytes_[at_] != tag) return false;
        std::size_t length = bytes_[at_ + 1];
        std::size_t pos = at_ + 2;
        if (length & 0x80) {
            const std::size_t count = length & 0x7f;
            if (count == 0 || count > 3 || pos + count > bytes_.size()) return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes_[pos++];
        }
        if (length > bytes_.size() - pos) return false;
        *contents = bytes_.subspan(pos, length);
        at_ = pos + length;
        return true;
    }
    // An unsigned INTEGER, least significant byte first, in exactly n bytes.
    bool Integer(std::size_t n, std::uint8_t* outLE)
    {
        ByteView v;
        if (!Next(0x02, &v) || v.empty() || (v[0] & 0x80)) return false;
        while (v.size() > 1 && v[0] == 0) v = v.subspan(1);
        if (v.size() > n || (v.size() == 1 && v[0] == 0 && n == 0)) return false;
        std::fill(outLE, outLE + n, 0);
        std::reverse_copy(v.begin(), v.end(), outLE);
        return true;
    }
    ByteView Peek() const { return bytes_.subspan(at_); }

private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

void PutDer(std::uint8_t tag, ByteView contents, Bytes* out)
{
    out->push_back(tag);
    const std::size_t n = contents.size();
    if (n < 0x80) {
        out->push_back(static_cast<std::uint8_t>(n));
    } else {
        int count = n > 0xffff ? 3 : n > 0xff ? 2 : 1;
        out->push_back(static_cast<std::uint8_t>(0x80 | count));
        while (count--) out->push_back(static_cast<std::uint8_t>(n >> (8 * count)));
    }
    out->insert(out->end(), contents.begin(), contents.end());
}

// An unsigned INTEGER from a number stored least significant byte first.
void PutInteger(ByteView numberLE, Bytes* out)
{
    std::size_t n = numberLE.size();
    while (n > 1 && numberLE[n - 1] == 0) --n;
    KeyBytes be;
    if (n == 0 || (numberLE[n - 1] & 0x80)) be.bytes.push_back(0);
    for (std::size_t i = n; i-- > 0;) be.bytes.push_back(numberLE[i]);
    if (be.bytes.empty()) be.bytes.push_back(0);
    PutDer(0x02, be.bytes, out);
}

// PRIVATEKEYBLOB <-> RSAPrivateKey. The blob's numbers after its header:
// modulus (k bytes), prime1, prime2, exponent1, exponent2, coefficient (h
// bytes each), private exponent (k bytes), with k = bits / 8, h = k / 2.
struct BlobShape {
    std::size_t k = 0, h = 0;
    [[nodiscard]] std::size_t size() const { return kBlobHeader + 2 * k + 5 * h; }
};

bool PemToPrivateBlob(std::string_view pem, KeyBytes* blob)
{
    const std::size_t begin = pem.find(kPemBegin);
    const std::size_t end = pem.find(kPemEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return false;
    KeyBytes der;
    const std::size_t from = begin + std::strlen(kPemBegin);
    if (!FromBase64(pem.substr(from, end - from), &der.bytes)) return false;

    Der outer(der.bytes);
    ByteView info, version, algorithm, octets, rsaKey;
    if (!outer.Next(0x30, &info)) return false;
    Der in(info);
    if (!in.Next(0x02, &version) || version.size() != 1 || version[0] != 0) return false;
    const ByteView algorithmStart = in.Peek();
    if (!in.Next(0x30, &algorithm)
        || !std::equal(std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm), algorithmStart.begin(),
                       algorithmStart.begin()
                           + static_cast<std::ptrdiff_t>(
                               std::min(algorithmStart.size(), sizeof kRsaAlgorithm)))
        || algorithm.size() + 2 != sizeof kRsaAlgorithm || !in.Next(0x04, &octets))
        return false;
    Der octetsReader(octets);
    if (!octetsReader.Next(0x30, &rsaKey)) return false;

    Der rsa(rsaKey);
    ByteView rsaVersion, modulus;
    if (!rsa.Next(0x02, &rsaVersion) || rsaVersion.size() != 1 || rsaVersion[0] != 0) return false;
    const ByteView modulusStart = rsa.Peek();
    if (!rsa.Next(0x02, &modulus)) return false;
    while (modulus.size() > 1 && modulus[0] == 0) modulus = modulus.subspan(1);
    BlobShape shape;
    shape.k = modulus.size();
    shape.h = (shape.k + 1) / 2;
    if (shape.k * 8 > kMaxKeyBits || shape.k < 8) return false;
    blob->bytes.assign(shape.size(), 0);
    std::uint8_t* p = blob->bytes.data();
    std::uint8_t exponent[4] = {};
    Der again(modulusStart);
    if (!again.Integer(shape.k, p + kBlobHeader) || !again.Integer(4, exponent)) return false;
    std::uint8_t* at = p + kBlobHeader + shape.k;
    KeyBytes d(shape.k);
    // Private exponent, then the two primes, their exponents and the coefficient.
    if (!again.Integer(shape.k, d.bytes.data())) return false;
    for (int i = 0; i < 5; ++i, at += shape.h)
        if (!again.Integer(shape.h, at)) return false;
    std::copy(d.bytes.begin(), d.bytes.end(), at);
    PutBlobHeader(p, PRIVATEKEYBLOB, kPrivateMagic, static_cast<std::uint32_t>(shape.k * 8),
                  LE32(exponent));
    return true;
}

std::string PrivateBlobToPem(ByteView blob)
{
    if (blob.size() < kBlobHeader || LE32(blob.data() + 8) != kPrivateMagic) return {};
    BlobShape shape;
    shape.k = LE32(blob.data() + 12) / 8;
    shape.h = (shape.k + 1) / 2;
    if (blob.size() < shape.size()) return {};
    const std::uint8_t* p = blob.data() + kBlobHeader;
    KeyBytes rsa;
    const std::uint8_t zero = 0;
    PutInteger({&zero, 1}, &rsa.bytes);
    PutInteger({p, shape.k}, &rsa.bytes);                         // modulus
    PutInteger({blob.data() + 16, 4}, &rsa.bytes);                // public exponent
    PutInteger({p + shape.k + 5 * shape.h, shape.k}, &rsa.bytes); // private exponent
    for (std::size_t i = 0; i < 5; ++i)
        PutInteger({p + shape.k + i * shape.h, shape.h}, &rsa.bytes);
    KeyBytes rsaSequence, octets, info, der;
    PutDer(0x30, rsa.bytes, &rsaSequence.bytes);
    PutDer(0x04, rsaSequence.bytes, &octets.bytes);
    PutInteger({&zero, 1}, &info.bytes);
    info.bytes.insert(info.bytes.end(), std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm));
    info.bytes.insert(info.bytes.end(), octets.bytes.begin(), octets.bytes.end());
    PutDer(0x30, info.bytes, &der.bytes);
    std::string pem = std::string(kPemBegin) + "\n";
    pem.reserve(pem.size() + der.bytes.size() * 2);
    ToBase64Lines(der.bytes, &pem);
    return pem + kPemEnd + "\n";
}

} // namespace

Result ProviderAvailable()
{
    return GetLibrary().result();
}

std::optional<Sha1Digest> Sha1(ByteView data)
{
    const Library* lib = LibraryOrNull();
    if (!lib) return std::nullopt;
    Hash hash;
    if (!CryptCreateHash(lib->context->get(), CALG_SHA1, 0, 0, hash.out())) return std::nullopt;
    for (std::size_t at = 0; at < data.size();) {
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(data.size() - at, 1u << 30));
        if (!CryptHashData(hash.get(), data.data() + at, n, 0)) return std::nullopt;
        at += n;
    }
    Sha1Digest out{};
    DWORD length = static_cast<DWORD>(out.size());
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, out.data(), &length, 0) || length != out.size())
        return std::nullopt;
    return out;
}

bool RandomBytes(std::uint8_t* out, std::size_t n)
{
    const Library* lib = LibraryOrNull();
    if (!lib) return false;
    for (std::size_t at = 0; at < n;) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - at, 1u << 30));
        if (!CryptGenRandom(lib->context->get(), chunk, out + at)) return false;
        at += chunk;
    }
    return true;
}

// ---------------------------------------------------------------- RSA pairs

// A pair is the signature pair of a context of its own.
struct RsaKeyPair::Impl {
    std::shared_ptr<ProviderContext> context;
    Key key;
};

RsaKeyPair::RsaKeyPair() = default;
RsaKeyPair::~RsaKeyPair() = default;
RsaKeyPair::RsaKeyPair(RsaKeyPair&&) noexcept = default;
RsaKeyPair& RsaKeyPair::operator=(RsaKeyPair&&) noexcept = default;

Expected<RsaKeyPair> RsaKeyPair::Generate(int bits)
{
    auto context = NewPairContext("RSA key generation failed");
    if (!context) return context.result();
    auto impl = std::make_unique<Impl>();
    impl->context = std::move(*context);
    const DWORD size =
        bits > 0 && static_cast<DWORD>(bits) <= kMaxKeyBits ? static_cast<DWORD>(bits) : 0;
    if (size == 0
        || !CryptGenKey(impl->context->get(), AT_SIGNATURE, (size << 16) | CRYPT_EXPORTABLE,
                        impl->key.out()))
        return Result::fail(Outcome::CryptoFailure, size == 0
                                                        ? "RSA key generation failed: no key has "
                                                              + std::to_string(bits) + " bits"
                                                        : LastError("RSA key generation failed"));
    RsaKeyPair pair;
    pair.impl_ = std::move(impl);
    return pair;
}

std::string RsaKeyPair::ToPem() const
{
    if (!impl_) return {};
    KeyBytes blob;
    if (!ExportBlob(impl_->key.get(), PRIVATEKEYBLOB, &blob).ok()) return {};
    return PrivateBlobToPem(blob.bytes);
}

std::optional<RsaKeyPair> RsaKeyPair::FromPem(std::string_view pem)
{
    if (pem.size() > (1u << 20)) return std::nullopt;
    KeyBytes blob;
    if (!PemToPrivateBlob(pem, &blob)) return std::nullopt;
    auto pair = SystemKeyContainer::ImportPair(blob.bytes);
    if (!pair) return std::nullopt;
    return std::move(*pair);
}

int RsaKeyPair::bits() const
{
    if (!impl_) return 0;
    DWORD bits = 0;
    DWORD length = sizeof bits;
    if (!CryptGetKeyParam(impl_->key.get(), KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &length, 0))
        return 0;
    return static_cast<int>(bits);
}

Expected<RsaPublicNumbers> RsaKeyPair::PublicNumbers() const
{
    if (!impl_) return Result::fail(Outcome::CryptoFailure, "no key pair");
    KeyBytes blob;
    if (Result r = ExportBlob(impl_->key.get(), PUBLICKEYBLOB, &blob); !r.ok()) return r;
    const std::uint8_t* p = blob.bytes.data();
    RsaPublicNumbers numbers;
    numbers.bits = LE32(p + 12);
    numbers.exponent = LE32(p + 16);
    const std::size_t modBytes = (numbers.bits + 7) / 8;
    if (LE32(p + 8) != kPublicMagic || modBytes == 0 || blob.bytes.size() < kBlobHeader + modBytes)
        return Result::fail(Outcome::CryptoFailure, "an unusable public key");
    numbers.modulusLE.assign(p + kBlobHeader, p + kBlobHeader + modBytes);
    return numbers;
}

Expected<Bytes> RsaKeyPair::SignSha1(const Sha1Digest& digest) const
{
    if (!impl_) return Result::fail(Outcome::CryptoFailure, "no key pair");
    Hash hash;
    DWORD length = 0;
    if (!CryptCreateHash(impl_->context->get(), CALG_SHA1, 0, 0, hash.out())
        || !CryptSetHashParam(hash.get(), HP_HASHVAL, digest.data(), 0)
        || !CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, nullptr, &length))
        return Result::fail(Outcome::CryptoFailure, LastError("cannot set up the signature"));
    Bytes signature(length);
    if (!CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &length))
        return Result::fail(Outcome::CryptoFailure, LastError("cannot sign"));
    signature.resize(length);
    // Already least significant byte first; the length is the modulus size.
    const std::size_t modBytes = static_cast<std::size_t>((bits() + 7) / 8);
    if (signature.size() < modBytes) signature.resize(modBytes, 0);
    return signature;
}

bool RsaKeyPair::SamePublicKey(const RsaKeyPair& other) const
{
    if (!impl_ || !other.impl_) return false;
    const auto mine = PublicNumbers();
    const auto theirs = other.PublicNumbers();
    return mine && theirs && mine->bits == theirs->bits && mine->exponent == theirs->exponent
           && mine->modulusLE == theirs->modulusLE;
}

// ------------------------------------------------------------ verification

RsaPublicKey::Check RsaPublicKey::VerifySha1(const Sha1Digest& digest, ByteView signatureLE) const
{
    const std::size_t k = modulusLE_.size();
    if (k == 0 || signatureLE.size() != k || k * 8 > kMaxKeyBits) return Check::Malformed;
    // A modulus of 0 or 1, or a signature not below the modulus: no password
    // can verify it (compared from the most significant byte down).
    std::size_t top = k;
    while (top > 0 && modulusLE_[top - 1] == 0) --top;
    if (top == 0 || (top == 1 && modulusLE_[0] == 1)) return Check::Malformed;
    if (!std::lexicographical_compare(signatureLE.rbegin(), signatureLE.rend(), modulusLE_.rbegin(),
                                      modulusLE_.rend()))
        return Check::Malformed;

    const Library* lib = LibraryOrNull();
    if (!lib) return Check::NotVerified;
    Bytes blob(kBlobHeader + k);
    PutBlobHeader(blob.data(), PUBLICKEYBLOB, kPublicMagic, static_cast<std::uint32_t>(k * 8),
                  exponent_);
    std::copy(modulusLE_.begin(), modulusLE_.end(), blob.begin() + kBlobHeader);
    Key key;
    // A key the provider will not take (an even modulus, say) cannot have
    // made any signature.
    if (!CryptImportKey(lib->context->get(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0,
                        key.out()))
        return Check::Malformed;
    Hash hash;
    if (!CryptCreateHash(lib->context->get(), CALG_SHA1, 0, 0, hash.out())
        || !CryptSetHashParam(hash.get(), HP_HASHVAL, digest.data(), 0))
        return Check::NotVerified;
    // The provider accepts the PKCS#1 v1.5 block with and without the DigestInfo.
    return CryptVerifySignatureW(hash.get(), signatureLE.data(), static_cast<DWORD>(k), key.get(),
                                 nullptr, 0)
               ? Check::Verified
               : Check::NotVerified;
}

// -------------------------------------------------- named key containers

struct SystemKeyContainer::Context {
    std::unique_ptr<ProviderContext> handle;
};

SystemKeyContainer::~SystemKeyContainer() = default;
SystemKeyContainer::SystemKeyContainer(SystemKeyContainer&&) noexcept = default;
SystemKeyContainer& SystemKeyContainer::operator=(SystemKeyContainer&&) noexcept = default;

Expected<SystemKeyContainer> SystemKeyContainer::Open(const std::string& name)
{
    const auto library = GetLibrary();
    if (!library) return library.result();
    const Library* lib = *library;
    const std::wstring wide = Wide(name);
    SystemKeyContainer container;
    HCRYPTPROV handle = 0;
    // Created on the first start for this user; opened on every start after.
    if (CryptAcquireContextW(&handle, wide.c_str(), lib->provider, PROV_RSA_FULL,
                             CRYPT_NEWKEYSET | CRYPT_SILENT)) {
        container.created_ = true;
    } else if (!CryptAcquireContextW(&handle, wide.c_str(), lib->provider, PROV_RSA_FULL,
                                     CRYPT_SILENT)) {
        return Result::fail(Outcome::CryptoFailure, LastError("cannot open the key container"));
    }
    container.context_ = std::make_shared<Context>();
    container.context_->handle = std::make_unique<ProviderContext>(handle);
    return container;
}

bool SystemKeyContainer::Delete(const std::string& name)
{
    const Library* lib = LibraryOrNull();
    HCRYPTPROV unused = 0;
    return lib
           && CryptAcquireContextW(&unused, Wide(name).c_str(), lib->provider, PROV_RSA_FULL,
                                   CRYPT_DELETEKEYSET | CRYPT_SILENT);
}

Result SystemKeyContainer::Regenerate(int bits)
{
    if (bits <= 0 || static_cast<DWORD>(bits) > kMaxKeyBits)
        return Result::fail(Outcome::CryptoFailure, "RSA key generation failed: no key has "
                                                        + std::to_string(bits) + " bits");
    const DWORD flags = (static_cast<DWORD>(bits) << 16) | CRYPT_EXPORTABLE;
    for (DWORD keyKind : {DWORD{AT_KEYEXCHANGE}, DWORD{AT_SIGNATURE}}) {
        Key key;
        if (!CryptGenKey(context_->handle->get(), keyKind, flags, key.out()))
            return Result::fail(Outcome::CryptoFailure, LastError("RSA key generation failed"));
    }
    return Result::success();
}

std::optional<RsaKeyPair> SystemKeyContainer::Pair(KeyKind kind) const
{
    Key stored;
    if (!CryptGetUserKey(context_->handle->get(),
                         kind == KeyKind::Signature ? AT_SIGNATURE : AT_KEYEXCHANGE, stored.out()))
        return std::nullopt;
    KeyBytes blob;
    if (!ExportBlob(stored.get(), PRIVATEKEYBLOB, &blob).ok()) return std::nullopt;
    auto pair = ImportPair(blob.bytes);
    if (!pair) return std::nullopt;
    return std::move(*pair);
}

Expected<RsaKeyPair> SystemKeyContainer::ImportPair(Bytes& privateBlob)
{
    auto context = NewPairContext("cannot import the key pair");
    if (!context) return context.result();
    if (privateBlob.size() < kBlobHeader)
        return Result::fail(Outcome::CryptoFailure, "cannot import the key pair: too short");
    auto impl = std::make_unique<RsaKeyPair::Impl>();
    impl->context = std::move(*context);
    Put32(privateBlob.data() + 4, CALG_RSA_SIGN); // the context's signature pair
    const BOOL imported = CryptImportKey(impl->context->get(), privateBlob.data(),
                                         static_cast<DWORD>(privateBlob.size()), 0,
                                         CRYPT_EXPORTABLE, impl->key.out());
    const std::string why = imported ? std::string() : LastError("cannot import the key pair");
    Wipe(privateBlob.data(), privateBlob.size());
    if (!imported) return Result::fail(Outcome::CryptoFailure, why);
    RsaKeyPair pair;
    pair.impl_ = std::move(impl);
    return pair;
}

} // namespace kestrawin::crypto
