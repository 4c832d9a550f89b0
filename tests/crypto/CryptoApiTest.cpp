// SPDX-License-Identifier: Apache-2.0
// The Windows provider against the system's own CryptoAPI calls and code
// pages: the byte orders, blobs and key files that are ours.

#include "Files.h"

#include "crypto/PasswordKeys.h"
#include "crypto/Provider.h"
#include "format/Container.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstring>

using namespace kestrawin::crypto;
using namespace kestrawin::format;
using namespace kwtest;

namespace {

const fs::path kInterop = KESTRAWIN_INTEROP_DIR;

// A signature pair made by CryptoAPI directly, in a context of its own.
struct SystemPair {
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    SystemPair()
    {
        EXPECT_TRUE(
            CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        EXPECT_TRUE(CryptGenKey(provider, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
    }
    ~SystemPair()
    {
        CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
    }
    Bytes Export(DWORD type) const
    {
        DWORD n = 0;
        CryptExportKey(key, 0, type, 0, nullptr, &n);
        Bytes blob(n);
        EXPECT_TRUE(CryptExportKey(key, 0, type, 0, blob.data(), &n));
        return blob;
    }
    HCRYPTHASH Hash(const Sha1Digest& digest) const
    {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
        EXPECT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, digest.data(), 0));
        return hash;
    }
    Bytes Sign(const Sha1Digest& digest, DWORD flags) const
    {
        const HCRYPTHASH hash = Hash(digest);
        DWORD n = 512;
        Bytes signature(n);
        EXPECT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, flags, signature.data(), &n));
        CryptDestroyHash(hash);
        signature.resize(n);
        return signature;
    }
    bool Verify(const Bytes& publicBlob, const Sha1Digest& digest, const Bytes& signature) const
    {
        HCRYPTKEY imported = 0;
        EXPECT_TRUE(CryptImportKey(provider, publicBlob.data(),
                                   static_cast<DWORD>(publicBlob.size()), 0, 0, &imported));
        const HCRYPTHASH hash = Hash(digest);
        const bool ok = CryptVerifySignatureW(
            hash, signature.data(), static_cast<DWORD>(signature.size()), imported, nullptr, 0);
        CryptDestroyHash(hash);
        CryptDestroyKey(imported);
        return ok;
    }
};

Sha1Digest DigestOf(const char* text)
{
    return *Sha1(ByteView(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
}

} // namespace

TEST(Signature, InteroperatesWithCryptoApi)
{
    const SystemPair system;
    const Sha1Digest digest = DigestOf("Secret");

    // Ours, checked by CryptoAPI through the blob we build.
    const auto ours = RsaKeyPair::Generate(1024);
    ASSERT_TRUE(ours);
    const Bytes ourBlob = BuildPublicKeyBlob(kAlgSignature, *ours->PublicNumbers());
    const Bytes ourSignature = *ours->SignSha1(digest);
    ASSERT_EQ(ourSignature.size(), 128u);
    EXPECT_TRUE(system.Verify(ourBlob, digest, ourSignature));
    EXPECT_FALSE(system.Verify(ourBlob, DigestOf("secret"), ourSignature));

    // CryptoAPI's, checked by us through the blob we parse, with and without
    // the DigestInfo; then another hash, a changed byte, a wrong length.
    const auto parsed = ParsePublicKeyBlob(system.Export(PUBLICKEYBLOB));
    ASSERT_TRUE(parsed);
    const RsaPublicKey pub(parsed->modulusLE, parsed->exponent);
    const Bytes theirs = system.Sign(digest, 0);
    EXPECT_EQ(pub.VerifySha1(digest, theirs), RsaPublicKey::Check::Verified);
    EXPECT_EQ(pub.VerifySha1(digest, system.Sign(digest, CRYPT_NOHASHOID)),
              RsaPublicKey::Check::Verified);
    EXPECT_EQ(pub.VerifySha1(DigestOf("secret"), theirs), RsaPublicKey::Check::NotVerified);
    Bytes changed = theirs;
    changed[3] ^= 0x40;
    EXPECT_EQ(pub.VerifySha1(digest, changed), RsaPublicKey::Check::NotVerified);
    EXPECT_EQ(pub.VerifySha1(digest, ByteView(theirs).first(127)), RsaPublicKey::Check::Malformed);
}

// The key file form the Linux build writes: read, and written back byte for byte.
TEST(KeyPairs, ThePemFormReadsAndWritesLikeOpenSsl)
{
    const std::string pem = ReadFile(kInterop / "signer.pem");
    const auto pair = RsaKeyPair::FromPem(pem);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->bits(), 1024);
    EXPECT_EQ(pair->ToPem(), pem);
    // The public key in the containers made with it on Linux.
    const std::string made = ReadFile(kInterop / "signed-text.ksw");
    const Bytes blob(made.begin() + 16, made.begin() + 16 + 148);
    EXPECT_EQ(BuildPublicKeyBlob(kAlgSignature, *pair->PublicNumbers()), blob);
    const auto again = RsaKeyPair::FromPem(pair->ToPem());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->SamePublicKey(*pair));
    for (const char* broken :
         {"", "-----BEGIN PRIVATE KEY-----\nMIIC\n-----END PRIVATE KEY-----\n"})
        EXPECT_FALSE(RsaKeyPair::FromPem(broken)) << broken;
}

TEST(Password, TheWholeWindows1252HighRangeMatchesTheSystem)
{
    for (int b = 0x80; b <= 0x9F; ++b) {
        const char byte = static_cast<char>(b);
        wchar_t wide[2] = {};
        ASSERT_EQ(MultiByteToWideChar(1252, 0, &byte, 1, wide, 2), 1);
        char utf8[8] = {};
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide, 1, utf8, sizeof utf8, nullptr, nullptr);
        const auto bytes = ToWindows1252(std::string(utf8, static_cast<std::size_t>(n)));
        ASSERT_TRUE(bytes) << std::hex << b;
        EXPECT_EQ(bytes->view(), std::string(1, byte)) << std::hex << b;
    }
}
