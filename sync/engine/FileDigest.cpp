/*
 * Computes MD5 digests of files on disk through a helper whose init, update and final calls must
 * come in that order, with one digest per init. digestfile converts a UTF-8 path to its normalised
 * long form and hands it to digestdisk. digestdisk maps the file window by window and hashes every
 * byte of the length seen when the file was opened. Errors go to the FileDigestHolder, including a
 * file that shrank while it was read; a stop request from the holder's owner ends the run with no
 * digest. The hex helpers turn the digest bytes into text, which is empty when no digest was made.
 */
#include "sync/engine/FileDigest.h"

#include <algorithm>

#include "platform/fileops.h"
#include "platform/longpath.h"
#include "platform/md5.h"
#include "platform/mmfio.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncBase.h"
#include "sync/common/unicode.h"

namespace {

constexpr char kAlreadyAcquired[] = "Cryptographic provider already acquired!";
constexpr char kNotAcquired[] = "Cryptographic provider not acquired!";
constexpr char kNoSize[] = " could not get size";
constexpr char kNotOpened[] = " could not be opened";
constexpr char kCutShort[] = " changed while it was read";

void SetHolderError(FileDigestHolder& holder, std::uint32_t code, std::string text) {
    holder.errorCode = code;
    holder.errorText = std::move(text);
}

}  // namespace

namespace crypto {

template <std::uint32_t Algorithm>
cryptohash_helper_t<Algorithm>::cryptohash_helper_t() = default;

template <std::uint32_t Algorithm>
cryptohash_helper_t<Algorithm>::~cryptohash_helper_t() = default;

template <std::uint32_t Algorithm>
void cryptohash_helper_t<Algorithm>::SetError(const char* text, std::uint32_t code) {
    errorCode = code;
    errorText = text;
}

template <std::uint32_t Algorithm>
bool cryptohash_helper_t<Algorithm>::init() {
    SetError("", 0);
    // A second init before final is refused, so an unfinished hash is never silently restarted.
    if (hash_) {
        SetError(kAlreadyAcquired, 0);
        return false;
    }
    digest.clear();
    hash_ = std::make_unique<plat::StreamMd5>();
    return true;
}

template <std::uint32_t Algorithm>
bool cryptohash_helper_t<Algorithm>::update(const std::uint8_t* data, std::uint32_t length) {
    SetError("", 0);
    if (!hash_) {
        SetError(kNotAcquired, 0);
        return false;
    }
    hash_->Update(data, length);
    return true;
}

template <std::uint32_t Algorithm>
bool cryptohash_helper_t<Algorithm>::final() {
    SetError("", 0);
    if (!hash_) {
        SetError(kNotAcquired, 0);
        return false;
    }
    const std::string hex = hash_->FinalHexLower();
    hash_.reset();  // one object, one digest
    digest.clear();
    // The hex text is turned back into bytes two digits at a time, so MD5's 32 hex digits give 16
    // bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        digest.push_back(
            static_cast<std::uint8_t>(BaseFunc::HexDigitValue(hex[i]) * 16 + BaseFunc::HexDigitValue(hex[i + 1])));
    }
    return !digest.empty();
}

template <std::uint32_t Algorithm>
std::vector<std::uint8_t> cryptohash_helper_t<Algorithm>::digestfile(FileDigestHolder& holder,
                                                                     const std::string& utf8Path) {
    std::u16string wide;
    std::u16string normalised;
    std::string native;
    // A path that cannot be converted or normalised names no file we can size.
    if (!UTF8toUTF16(utf8Path, wide) || !NormalizeLongPath(wide, normalised) || !UTF16toUTF8(normalised, native)) {
        SetHolderError(holder, 0, utf8Path + kNoSize);
        return {};
    }
    return digestdisk(holder, utf8Path, native);
}

template <std::uint32_t Algorithm>
std::vector<std::uint8_t> cryptohash_helper_t<Algorithm>::digestdisk(FileDigestHolder& holder,
                                                                     const std::string& utf8Path,
                                                                     const std::string& native) {
    // The holder's error is cleared first, so a success leaves no earlier message behind.
    SetHolderError(holder, 0, std::string());
    // The file is opened first: its open tells its size (a pass digests up to a million
    // files, each looked up once). Only an open that fails (an empty file among them, which
    // the window reader does not open) looks at the item by its path.
    CWinMMFIO file(CWinMMFIO::Flavour::Sync);
    if (!file.OpenNative(native, 0)) {
        const std::uint64_t size = plat::fs::FileSize(native);
        // UINT64_MAX from FileSize marks a size that could not be read.
        if (size == UINT64_MAX) {
            SetHolderError(holder, 0, utf8Path + kNoSize);
            return {};
        }
        if (size == 0) {
            // An empty file's digest is the hash of no bytes, made without reading; the helper's
            // own error, if any, is passed on.
            if (init()) final();
            SetHolderError(holder, errorCode, errorText);
            return digest;
        }
        SetHolderError(holder, 0, utf8Path + kNotOpened);
        return {};
    }
    // The length the file had when it was opened, 64-bit: every byte of it is hashed.
    const std::uint64_t total = file.fileSize;
    std::uint64_t hashed = 0;
    bool cutShort = false;
    if (init()) {
        while (hashed < total) {
            // The owner is asked before each window whether to stop. Stopping leaves hashed short
            // of total, so no digest is returned and no error text is set.
            if (holder.owner != nullptr &&
                IsStopResult(holder.owner->CheckBreak("crypto::cryptohash_helper_t<32771>::digestfile", 292))) {
                break;
            }
            // Each window must start where the last one ended and hold the bytes the
            // opened length promises; anything else means the file shrank meanwhile.
            const std::uint64_t expected = std::min<std::uint64_t>(file.windowSize, total - hashed);
            if (file.viewOffset != hashed || file.viewBase == nullptr || file.viewSize != expected) {
                cutShort = true;
                break;
            }
            if (!update(file.viewBase, file.viewSize)) break;
            hashed += file.viewSize;
            // NextView is requested only while bytes remain, and its failure before the end means
            // the file ended early.
            if (hashed < total && !file.NextView()) {
                cutShort = true;
                break;
            }
        }
        if (hashed == total) {
            final();
        } else {
            // A partial run drops the hasher and any digest, so the caller gets an empty result
            // rather than a digest of part of the file.
            hash_.reset();
            digest.clear();
        }
    }
    if (cutShort) {
        SetHolderError(holder, 0, utf8Path + kCutShort);
    } else {
        // Otherwise the helper's own error from init, update or final is copied, which is empty on
        // success.
        SetHolderError(holder, errorCode, errorText);
    }
    file.Close();
    return digest;
}

template class cryptohash_helper_t<kAlgorithmMd5>;

}  // namespace crypto

std::string DigestBytesToHex(const std::vector<std::uint8_t>& bytes) {
    std::string text(bytes.size() * 2, '0');
    BaseFunc::WriteHexDigits(bytes.data(), bytes.size(), false, text.data());
    return text;
}

std::string FileDigestHex(FileDigestHolder& holder, const std::string& utf8Path) {
    crypto::cryptohash_helper_t<crypto::kAlgorithmMd5> hash;
    return DigestBytesToHex(hash.digestfile(holder, utf8Path));
}

std::string DiskFileDigestHex(FileDigestHolder& holder, const std::string& diskPath) {
    crypto::cryptohash_helper_t<crypto::kAlgorithmMd5> hash;
    // The disk path is used as given, both in messages and for opening, without the long-path
    // conversion that FileDigestHex applies.
    return DigestBytesToHex(hash.digestdisk(holder, diskPath, diskPath));
}
