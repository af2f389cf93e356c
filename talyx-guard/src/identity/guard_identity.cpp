/*
 * Gives the guard a signing identity that survives restarts, kept as a hex seed in one file of the
 * data directory. If the file does not exist, a key pair is generated and written; otherwise its
 * seed is read, trimmed, decoded and turned back into the same key pair. The public key and
 * address are derived from the key pair each time and not stored. Each step returns its failure as
 * a GuardError, and a damaged file is reported, not replaced.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <talyx/guard/guard_identity.hpp>
#include <talyx/primitives/record/utf8.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/runtime/private_file.hpp>
#include <talyx/runtime/secure_buffer.hpp>
#include <talyx/wallet/address.hpp>

namespace talyx::guard {

namespace {

// The file holds 64 hex digits and perhaps some white space; anything far larger is not ours.
constexpr off_t kMaxKeyFileBytes = 4096;
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

guard_error::ReadIdentity read_failure(const std::filesystem::path& path, std::string reason) {
    return guard_error::ReadIdentity{path.string(), std::move(reason)};
}

// The whole file, straight into a wiped buffer: no stream keeps a copy of the seed's digits.
std::expected<runtime::SecureBuffer, GuardError> read_key_file(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(read_failure(path, std::strerror(errno)));
    }
    struct stat info{};
    if (fstat(fd, &info) != 0) {
        // The error text is taken before close, which may itself change errno.
        auto failure = read_failure(path, std::strerror(errno));
        close(fd);
        return std::unexpected(std::move(failure));
    }
    if (info.st_size > kMaxKeyFileBytes) {
        close(fd);
        return std::unexpected(read_failure(path, "file too large"));
    }
    runtime::SecureBuffer buffer(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    // One read may return fewer bytes than asked for, and a signal may interrupt it, so the loop
    // goes on until the size from fstat is reached. A file that shrank meanwhile ends the loop
    // early with n == 0.
    while (filled < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            auto failure = read_failure(path, std::strerror(errno));
            close(fd);
            return std::unexpected(std::move(failure));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    close(fd);
    // Passes on only the bytes that were read, without the unfilled tail of a file that shrank.
    return runtime::SecureBuffer(buffer.span().first(filled));
}

std::expected<runtime::SecureBuffer, GuardError> read_seed(const std::filesystem::path& path) {
    auto content = read_key_file(path);
    if (!content) {
        return std::unexpected(std::move(content).error());
    }
    if (primitives::record::find_invalid_utf8(content->span())) {
        return std::unexpected(read_failure(path, "stream did not contain valid UTF-8"));
    }
    // text is a view into content, so content must live until the digits are decoded.
    std::string_view text = content->text();
    const auto first = text.find_first_not_of(kWhiteSpace);
    // Trims both ends only: for " ab\n" first is 1 and the last is 2, which gives the length 2.
    // Text of white space alone becomes empty, since npos must not reach substr.
    text = first == std::string_view::npos
               ? std::string_view{}
               : text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
    auto seed = runtime::from_hex_secret(text);
    if (!seed) {
        return std::unexpected(guard_error::InvalidHex{std::move(seed).error()});
    }
    if (seed->size() != crypto::KeyPair::kSecretLength) {
        return std::unexpected(guard_error::SeedLength{seed->size()});
    }
    return std::move(*seed);
}

// The new key pair is returned only once the write has reported success; otherwise the guard would
// sign under an identity that is lost at the next start.
std::expected<crypto::KeyPair, GuardError> create_key_file(const std::filesystem::path& path) {
    auto keypair = crypto::KeyPair::generate();
    const runtime::SecureBuffer digits = runtime::to_hex_secret(keypair.secret_bytes());
    const auto text = digits.text();
    if (auto written = runtime::write_private_file(path, {text.data(), text.size()},
                                                   runtime::ExistingFile::keep);
        !written) {
        return std::unexpected(guard_error::WriteIdentity{path.string(), written.error()});
    }
    return keypair;
}

std::expected<crypto::KeyPair, GuardError> load_or_create_keypair(
    const std::filesystem::path& path) {
    // Any answer but "not there" leaves the file alone; reading it reports what is wrong.
    std::error_code probe;
    // symlink_status does not follow links, so a link to a missing target counts as present and
    // fails in read_seed instead of leading to a new key. The error_code overload keeps a failed
    // probe from throwing.
    if (std::filesystem::symlink_status(path, probe).type() ==
        std::filesystem::file_type::not_found) {
        return create_key_file(path);
    }
    auto seed = read_seed(path);
    if (!seed) {
        return std::unexpected(std::move(seed).error());
    }
    auto keypair = crypto::KeyPair::from_secret_bytes(seed->span());
    if (!keypair) {
        return std::unexpected(guard_error::KeyPair{std::move(keypair).error()});
    }
    return std::move(*keypair);
}

}  // namespace

std::expected<GuardIdentity, GuardError> load_or_create_identity(
    const std::filesystem::path& data_dir) {
    auto keypair = load_or_create_keypair(data_dir / kIdentityFileName);
    if (!keypair) {
        return std::unexpected(std::move(keypair).error());
    }
    // Both values are derived first, because the next statement moves the key pair away.
    auto public_key = keypair->public_key();
    auto address = wallet::address::format_address(keypair->pubkey_hash());
    return GuardIdentity{std::move(*keypair), std::move(public_key), std::move(address)};
}

}  // namespace talyx::guard
