// The fee-bump tool's parts: its command line, the wallet forms, the fee arithmetic, the records
// it reads from a node, and the texts of the node's answers it prints.

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/runtime/utf8.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/keystore.hpp>

#include "bump_fee/body_text.hpp"
#include "bump_fee/bump_fee_args.hpp"
#include "bump_fee/fee.hpp"
#include "bump_fee/outside_text.hpp"
#include "bump_fee/records.hpp"
#include "bump_fee/rejection_text.hpp"
#include "bump_fee/wallet_key.hpp"
#include "bump_fee_fixture.hpp"

namespace talyx::cli::bump_fee {
namespace {

using primitives::NetworkKind;

// The result holds either the parsed options or an EarlyExit with a status and the text to print.
// The tests pick one with std::get, which throws if the other is held, so a wrong outcome fails
// the test rather than reading stale data.
std::variant<BumpFeeArgs, EarlyExit> parse(std::vector<std::string> arguments) {
    return parse_bump_fee_args(arguments);
}

TEST(BumpFeeArgs, ReadsTheOptions) {
    // The rate is 2^64 - 1 behind a leading zero: the largest value must parse without loss, and
    // the zero must not make it octal. "Dev" stands for devnet, so the network option takes a
    // short name in mixed case.
    auto parsed = parse({"--txid", "ab", "--fee-rate", "018446744073709551615", "--network", "Dev",
                         "--password", "pass word", "--wallet", "w.json", "--rpc-url", "http://x"});
    const auto& args = std::get<BumpFeeArgs>(parsed);
    EXPECT_EQ(args.txid, "ab");
    EXPECT_EQ(args.fee_rate, 18446744073709551615ULL);
    EXPECT_EQ(args.network, NetworkKind::devnet);
    ASSERT_TRUE(args.password.has_value());
    EXPECT_EQ(args.password->text(), "pass word");
    EXPECT_EQ(args.wallet, "w.json");
    EXPECT_EQ(args.rpc_url, "http://x");

    // The variant needs a name of its own because `defaults` is a reference into it; taken from a
    // temporary, it would dangle after this statement.
    const auto parsed_defaults = parse({"--txid", "ab", "--fee-rate", "2"});
    const auto& defaults = std::get<BumpFeeArgs>(parsed_defaults);
    EXPECT_FALSE(defaults.password.has_value());
    EXPECT_EQ(defaults.wallet, "wallet.json");
    EXPECT_EQ(defaults.rpc_url, "http://127.0.0.1:8332");
    EXPECT_EQ(defaults.network, NetworkKind::mainnet);
}

TEST(BumpFeeArgs, UsageErrorsAndHelp) {
    const std::vector<std::string> good = {"--txid", "ab", "--fee-rate", "2"};
    // Builds on a copy of a command line that parses, so the appended arguments are the sole
    // reason for a refusal.
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = good;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // 18446744073709551616 is 2^64, one past the largest rate accepted above. "--fee" shows that a
    // prefix of "--fee-rate" is not taken as an abbreviation, and the second "--txid" that a
    // repeated option is refused instead of replacing the first value.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {"no txid", {"--fee-rate", "2"}, 2},
        {"no fee rate", {"--txid", "ab"}, 2},
        {"negative rate", {"--txid", "ab", "--fee-rate", "-1"}, 2},
        {"fractional rate", {"--txid", "ab", "--fee-rate", "1.5"}, 2},
        {"rate beyond 64 bits", {"--txid", "ab", "--fee-rate", "18446744073709551616"}, 2},
        {"rate with a sign", {"--txid", "ab", "--fee-rate", "+5"}, 2},
        {"rate in hex", {"--txid", "ab", "--fee-rate", "0x10"}, 2},
        {"unknown network", with({"--network", "regtest"}), 2},
        {"positional argument", with({"extra"}), 2},
        {"short option", with({"-w", "x"}), 2},
        {"txid twice", with({"--txid", "cd"}), 2},
        {"unknown option", with({"--fee", "3"}), 2},
        {"help", {"--help"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse(c.arguments);
        const auto* early = std::get_if<EarlyExit>(&parsed);
        // An ASSERT, since the lines below dereference the pointer; it is null when the arguments
        // were accepted.
        ASSERT_NE(early, nullptr);
        EXPECT_EQ(early->status, c.status);
        // Status 2 goes with text in `err`, framed by the prefix and the help hint; status 0 goes
        // with the help text in `out`.
        if (c.status == 2) {
            EXPECT_TRUE(early->err.starts_with("error: ")) << early->err;
            EXPECT_TRUE(early->err.ends_with("\n\nFor more information, try '--help'.\n"));
        } else {
            for (const char* text : {"Replace a stuck transaction with a higher-fee version (RBF)",
                                     "--txid TXID", "--fee-rate FEE_RATE", "--network NETWORK",
                                     "--password PASSWORD", "http://127.0.0.1:8332"}) {
                EXPECT_NE(early->out.find(text), std::string::npos) << text;
            }
        }
    }
    // Copied by value out of the temporary variant, so it outlives the call. The whole message is
    // pinned here, including the two spaces before the bracket.
    const auto network = std::get<EarlyExit>(parse(with({"--network", "regtest"})));
    EXPECT_EQ(network.err,
              "error: Invalid network: regtest  (valid: mainnet, testnet, devnet)\n\nFor more "
              "information, try '--help'.\n");
}

// Runs load_keypair on a real file in a temporary folder, with string streams in place of the
// terminal, so tests can supply typed input and inspect the prompts.
class WalletForms : public ::testing::Test {
  protected:
    // A key file sealed with small costs: the reader takes any.
    static std::string keystore_text(const crypto::KeyPair& key, std::string_view password) {
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
        auto file =
            wallet::keystore::encrypt_keystore_with_params(key.secret_bytes(), bytes, 8, 1, 1);
        return file.value().to_json().value();
    }

    // Without `password` the loader gets no password and has to read `typed`. Each call overwrites
    // the same w.json, so a test can go through many wallet texts in one folder.
    std::expected<crypto::KeyPair, std::string> load(const std::string& text,
                                                     std::optional<std::string> password,
                                                     const std::string& typed = "") {
        testing::write_file(folder_.path() / "w.json", text);
        // Left empty when no password is given, which differs from holding an empty password: an
        // absent one is what leads to the prompt.
        std::optional<runtime::SecureBuffer> given;
        if (password) {
            given.emplace(std::span(reinterpret_cast<const std::uint8_t*>(password->data()),
                                    password->size()));
        }
        std::istringstream in(typed);
        // Cleared before each load, so prompts_ afterwards holds the prompts of the latest call
        // alone.
        prompts_.str("");
        Console console{in, prompts_};
        return load_keypair((folder_.path() / "w.json").string(), given, console);
    }

    talyx::testing::TempDir folder_;
    std::ostringstream prompts_;
};

TEST_F(WalletForms, EachFormGivesTheKey) {
    const auto key = testing::key_from(0x31);
    const std::string sealed = keystore_text(key, "hunter22");
    const std::string seed_hex = runtime::to_hex(key.secret_bytes());
    // In "plain beats keystore" the keystore member is the number 5, which no key file could be;
    // loading succeeds because private_key_hex is preferred. The last two forms hold the same
    // sealed text, once wrapped in a document and once as the whole file.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain, with another member",
         R"({"note": 1, "private_key_hex": ")" + runtime::to_hex(key.secret_bytes()) + "\"}"},
        {"plain beats keystore", R"({"keystore": 5, "private_key_hex": ")" + seed_hex + "\"}"},
        {"key document", R"({"address": "tlz", "keystore": )" + sealed + "}"},
        {"bare key file", sealed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The password is passed for the plain forms too, where it makes no difference to the key.
        auto loaded = load(c.text, "hunter22");
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->public_key(), key.public_key());
    }
    // Hex digits in upper case must give the same key. No password is given here, and the empty
    // prompts_ below shows that a plain key does not ask for one.
    std::string upper = seed_hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(load(R"({"private_key_hex": ")" + upper + "\"}", std::nullopt)->public_key(),
              key.public_key());
    EXPECT_EQ(prompts_.str(), "");
}

TEST_F(WalletForms, WithoutThePasswordAKeyFileAsksForIt) {
    const auto key = testing::key_from(0x32);
    // The file is sealed with "hunter22" while the typed line has two leading spaces and a
    // newline, so the key opens only if the blanks around typed input are dropped.
    auto loaded = load(keystore_text(key, "hunter22"), std::nullopt, "  hunter22\n");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->public_key(), key.public_key());
    EXPECT_EQ(prompts_.str(), "Wallet password: ");
}

// Given or typed, a password is taken up to the prompts' line limit and refused whole past it.
TEST_F(WalletForms, APasswordIsTakenGivenOrTypedUpToTheLineLimit) {
    // In the second case the last character takes two bytes, making kMaxLineBytes + 1 in total. A
    // cut at the limit would split that character, so the password has to be refused and not
    // shortened.
    const auto key = testing::key_from(0x34);
    const struct {
        const char* name;
        std::string password;
        bool taken;
    } cases[] = {
        {"at the limit", std::string(kMaxLineBytes, 'p'), true},
        {"two-byte character across the limit", std::string(kMaxLineBytes - 1, 'p') + "\u00e9",
         false},
        {"5000 bytes", std::string(5000, 'p'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sealed with the full password even when it is too long, so the refusal comes from the
        // length and not from a key file that would not open.
        const std::string sealed = keystore_text(key, c.password);
        for (const bool given : {true, false}) {
            // The typed password has no newline after it: end of input ends the line as well.
            auto loaded = given ? load(sealed, c.password) : load(sealed, std::nullopt, c.password);
            if (c.taken) {
                ASSERT_TRUE(loaded.has_value()) << loaded.error();
                EXPECT_EQ(loaded->public_key(), key.public_key());
            } else {
                ASSERT_FALSE(loaded.has_value());
                EXPECT_EQ(loaded.error(), "password is longer than 4094 bytes");
            }
        }
    }
}

TEST_F(WalletForms, Refusals) {
    const auto key = testing::key_from(0x33);
    const std::string sealed = keystore_text(key, "hunter22");
    // The message for a file that is not UTF-8 quotes the path as it was passed, so the expected
    // text is built from the same path.
    const std::string path = (folder_.path() / "w.json").string();
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"63 digits", R"({"private_key_hex": ")" + std::string(63, 'a') + "\"}",
         "invalid private_key_hex in wallet file: Odd number of digits"},
        {"bad digit", R"({"private_key_hex": "00a\u00e9b"})",
         "invalid private_key_hex in wallet file: Invalid character '\u00e9' at position 3"},
        {"31 bytes", R"({"private_key_hex": ")" + std::string(62, 'a') + "\"}",
         "failed to load keypair: invalid private key"},
        {"wrong password", sealed,
         "failed to load keypair: keystore decryption failed \u2014 wrong password or corrupted "
         "data"},
        {"not JSON", "{\"private_key_hex\": ", "invalid wallet file format: "},
        {"plain form not a string", R"({"private_key_hex": 5})", "invalid wallet file format: "},
        {"neither form", R"({"seed": "00"})",
         "invalid wallet file format: invalid keystore: missing field `version`"},
        {"not UTF-8", "{\"private_key_hex\": \"\xff\"}",
         "cannot read wallet file '" + path + "': stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load(c.text, "wrong");
        ASSERT_FALSE(loaded.has_value());
        // Compared by prefix, as the text after "invalid wallet file format: " may carry the JSON
        // parser's own details.
        EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    }
    std::istringstream in;
    Console console{in, prompts_};
    // A relative path, looked up in the working directory, so the test relies on no absent.json
    // being there.
    auto missing = load_keypair("absent.json", std::nullopt, console);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot read wallet file 'absent.json': No such file or directory");
}

TEST(PaidFee, IsWhatTheSpentOutputsHoldBeyondTheOutputsPerByteRoundedUp) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The fee is the sum spent less the sum paid out: 10000 + 95000 - 101000 = 4000, which over
    // 100 bytes is a rate of 40. One satoshi above 9 * 7369 already rates as 10, and so does one
    // below 10 * 7369. Either sum passing 64 bits is an error of its own, not a wrapped value; the
    // last case shows that the largest fee itself still fits.
    const struct {
        std::vector<std::uint64_t> spent, values;
        std::uint64_t size;
        std::expected<PaidFee, std::string> result;
    } cases[] = {
        {{108'369}, {1'000, 100'000}, 7369, PaidFee{7369, 1}},
        {{10'000, 95'000}, {1'000, 100'000}, 100, PaidFee{4'000, 40}},
        // Rounded up, as the node's pool rates it.
        {{101'000 + 9 * 7369 + 1}, {1'000, 100'000}, 7369, PaidFee{9 * 7369 + 1, 10}},
        {{101'000 + 10 * 7369 - 1}, {1'000, 100'000}, 7369, PaidFee{10 * 7369 - 1, 10}},
        {{101'000}, {1'000, 100'000}, 7369, PaidFee{0, 0}},
        {{100'999},
         {1'000, 100'000},
         7369,
         std::unexpected("transaction pays out 101000 sat but spends only 100999 sat")},
        {{max, 1}, {1}, 10, std::unexpected("fee calculation overflow")},
        {{max}, {max, 1}, 10, std::unexpected("fee calculation overflow")},
        {{max}, {0}, 1, PaidFee{max, max}},
    };
    for (const auto& c : cases) {
        const auto paid = paid_fee(c.spent, c.values, c.size);
        // Compares two std::expected objects, so a success with the wrong numbers and a refusal
        // with the wrong text both fail.
        EXPECT_EQ(paid, c.result) << (paid ? std::to_string(paid->fee) : paid.error());
    }
}

TEST(ComputeBump, PaysExactlyTheNewRateOutOfTheChange) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const PaidFee one_per_byte{7369, 1};
    // The fee is 66322 sat on 7369 bytes, just over 9 per byte, so the recorded rate is 10. It
    // separates code that uses the true fee from code that multiplies the rounded rate back.
    const PaidFee ten_rounded_up{9 * 7369 + 1, 10};
    // The last output is the change and the one lowered; the extra is new_rate * size less the
    // original fee. At rate 5 that is 36845 - 7369 = 29476, leaving 70524 of 100000. From
    // ten_rounded_up to rate 12 it is 88428 - 66322 = 22106, one less than 3 * 7369. Change may
    // fall to exactly 0 and the output stays. A higher rate is not enough by itself: 1001 * 7369 =
    // 7376369 is below the 7449000 already paid, so it is refused.
    const struct {
        PaidFee original;
        std::uint64_t new_rate, size;
        std::vector<std::uint64_t> values;
        std::expected<std::vector<std::uint64_t>, std::string> result;
    } cases[] = {
        {one_per_byte,
         5,
         7369,
         {1000, 100000},
         std::vector<std::uint64_t>{1000, 100000 - 4 * 7369}},
        {one_per_byte, 12, 7369, {300000}, std::vector<std::uint64_t>{300000 - 11 * 7369}},
        {ten_rounded_up,
         12,
         7369,
         {1000, 100000},
         std::vector<std::uint64_t>{1000, 100000 - (3 * 7369 - 1)}},
        {one_per_byte, 2, 7369, {7369}, std::vector<std::uint64_t>{0}},
        {one_per_byte,
         2,
         7369,
         {7368},
         std::unexpected("not enough change to bump fee: change output is 7368 sat but extra fee "
                         "required is 7369 sat")},
        {ten_rounded_up,
         10,
         7369,
         {100000},
         std::unexpected("new fee rate (10 sat/byte) must be higher than original "
                         "(10 sat/byte)")},
        // The rate is judged before the outputs.
        {one_per_byte,
         0,
         10,
         {},
         std::unexpected("new fee rate (0 sat/byte) must be higher than original "
                         "(1 sat/byte)")},
        {one_per_byte, 2, 10, {}, std::unexpected("transaction has no outputs")},
        {PaidFee{0, 0}, max, 2, {max}, std::unexpected("fee calculation overflow")},
        {PaidFee{1, 1}, max, 1, {max}, std::vector<std::uint64_t>{1}},
        // A replacement 80 bytes smaller (the memo dropped) at a barely higher rate.
        {PaidFee{1000 * 7449, 1000},
         1001,
         7369,
         {max},
         std::unexpected("new fee rate (1001 sat/byte) pays 7376369 sat on the 7369-byte "
                         "replacement, less than the original fee of 7449000 sat")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compute_bump(c.original, c.new_rate, c.size, c.values), c.result)
            << c.original.rate << " " << c.new_rate << " " << c.size;
    }
}

TEST(TransactionDetailRecord, ReadsWhatTheReplacementNeeds) {
    auto tx = testing::stuck_transfer();
    // The largest 64-bit nonce, which a JSON reader going through a double would round.
    tx.nonce = std::numeric_limits<std::uint64_t>::max();
    tx = tx.with_memo(std::vector<std::uint8_t>{'h', 'i'});
    auto full = testing::transaction_detail(tx);
    // Members in another order read the same.
    nlohmann::ordered_json reordered;
    // Walks the members backwards to reverse their order; ordered_json keeps the order of
    // insertion, so the dump really differs.
    for (auto it = full.rbegin(); it != full.rend(); ++it) {
        reordered[it.key()] = it.value();
    }
    auto detail = read_transaction_detail(reordered.dump());
    ASSERT_TRUE(detail.has_value()) << detail.error().message();
    EXPECT_EQ(detail->nonce, tx.nonce);
    EXPECT_EQ(detail->locktime, 12u);
    EXPECT_EQ(detail->version, 1u);
    EXPECT_EQ(detail->tx_type, "transfer");
    EXPECT_EQ(detail->memo, "hi");
    ASSERT_EQ(detail->inputs.size(), 1u);
    EXPECT_EQ(detail->inputs[0].prev_tx_hash, std::string(64, '1'));
    EXPECT_EQ(detail->inputs[0].prev_output_index, 3u);
    ASSERT_EQ(detail->outputs.size(), 2u);
    EXPECT_EQ(detail->outputs[1].value, 100'000u);

    // Edits a copy of the good record, so no case sees another's change. If the edited record is
    // accepted it returns "read", which matches no expected error and so fails the case.
    const auto refusal = [&](const std::function<void(nlohmann::ordered_json&)>& edit) {
        auto changed = full;
        edit(changed);
        auto read = read_transaction_detail(changed.dump());
        return read.has_value() ? std::string("read") : read.error().message();
    };
    // 4294967296 is 2^32, one more than a 32-bit locktime can hold. For nested members the error
    // starts with the path to the faulty place, such as outputs[0].value.
    const struct {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> edit;
        std::string error;
    } cases[] = {
        {"no locktime", [](auto& d) { d.erase("locktime"); }, "missing field `locktime`"},
        {"nonce -1", [](auto& d) { d["nonce"] = -1; }, "nonce: invalid value: integer `-1`"},
        {"nonce null", [](auto& d) { d["nonce"] = nullptr; }, "nonce: invalid type: null"},
        {"value 1.5", [](auto& d) { d["outputs"][0]["value"] = 1.5; },
         "outputs[0].value: invalid type: floating point `1.5`"},
        {"locktime 2^32", [](auto& d) { d["locktime"] = 4294967296ULL; },
         "locktime: invalid value: integer `4294967296`, expected u32"},
        {"input without pubkey", [](auto& d) { d["inputs"][0].erase("pubkey"); },
         "inputs[0]: missing field `pubkey`"},
        {"input without signature", [](auto& d) { d["inputs"][0].erase("signature"); },
         "inputs[0]: missing field `signature`"},
        {"memo a number", [](auto& d) { d["memo"] = 3; }, "memo: invalid type: integer `3`"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(refusal(c.edit).starts_with(c.error)) << c.name << ": " << refusal(c.edit);
    }
    // Inserted into the text right after the opening brace, because a JSON object in memory cannot
    // hold the same key twice.
    const std::string twice = full.dump().insert(1, R"("nonce": 1, )");
    EXPECT_TRUE(
        read_transaction_detail(twice).error().message().starts_with("duplicate field `nonce`"));
    // A null memo reads as no memo, unlike a null nonce, which is refused. `full` is changed last
    // because the cases above start from copies of it.
    full["memo"] = nullptr;
    EXPECT_FALSE(read_transaction_detail(full.dump())->memo.has_value());
}

TEST(SubmitRecords, RequestIsCompactLowerCaseHexAndResponseKeepsTheId) {
    std::vector<std::uint8_t> record(100);
    // The product wraps at 256, giving varied bytes: i = 7 makes 259, stored as 3, which must
    // appear as "03" with its leading zero.
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<std::uint8_t>(i * 37);
    }
    const std::string body = submit_request_body(record);
    EXPECT_EQ(body, R"({"transaction_hex":")" + runtime::to_hex(record) + "\"}");
    // 100 bytes give 200 digits, and the member name with its braces, quotes and colon takes 22
    // more, so there is no room for spaces.
    EXPECT_EQ(body.size(), 200u + 22u);
    // Unknown members are skipped, and the id is kept as the node sent it, without a check that it
    // is hex.
    EXPECT_EQ(read_submit_response(R"( {"extra": [1], "txid": "Not Hex"} )")->txid, "Not Hex");
    EXPECT_FALSE(read_submit_response(R"({"txid": 5})").has_value());
}

// The whole body as UTF-8 text; every byte of it is taken.
std::string whole_body_text(std::string_view content_type, std::string_view body) {
    std::string text;
    // The callback gets one scalar at a time and returns whether to go on. Here it always does, so
    // the count returned must be the full body, with any byte-order mark and ill-formed bytes
    // included.
    const std::size_t read = decode_body_text(content_type, body, [&](char32_t scalar) {
        runtime::append_utf8(text, scalar);
        return true;
    });
    EXPECT_EQ(read, body.size());
    return text;
}

TEST(BodyText, DecodedByCharsetAndByteOrderMark) {
    using namespace std::string_literals;
    // The `s` suffix keeps the zero bytes, at which a plain literal would end. A mark decides the
    // encoding before the named charset does, and is not part of the text. The bytes 3d d8 00 de
    // are the pair D83D DE00, which is U+1F600. The cut-off e2 82 becomes a single replacement
    // character, and so does a lone surrogate or an odd last byte.
    const struct {
        const char* name;
        std::string content_type;
        std::string body;
        std::string text;
    } cases[] = {
        {"no content type", "", "caf\xc3\xa9", "caf\u00e9"},
        {"ill-formed UTF-8", "text/plain",
         "a\xff"
         "b\xe2\x82",
         "a\ufffdb\ufffd"},
        {"UTF-16LE named", "text/plain; charset=UTF-16LE", "h\0i\0\x3d\xd8\x00\xde"s,
         "hi\U0001F600"},
        {"UTF-16 without a mark is big-endian", "text/plain;charset=\"utf-16\"", "\0h\0i"s, "hi"},
        {"lone surrogate and odd byte", "text/plain; charset=utf-16be", "\xd8\x00\0a\0"s,
         "\ufffda\ufffd"},
        {"UTF-8 mark beats the named charset", "text/plain; charset=utf-16le", "\xef\xbb\xbfok",
         "ok"},
        {"UTF-16BE mark", "application/json", "\xfe\xff\0o\0k"s, "ok"},
        {"Latin-1", "text/plain; charset=ISO-8859-1", "caf\xe9", "caf\u00e9"},
        {"unknown charset reads as UTF-8", "text/plain; charset=klingon", "caf\xc3\xa9",
         "caf\u00e9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whole_body_text(c.content_type, c.body), c.text) << c.name;
    }
}

// Decoding stops at the first character refused; the bytes read are those of the characters
// accepted, a byte-order mark included.
TEST(BodyText, StopsWhereTheCharactersAreNoLongerWanted) {
    using namespace std::string_literals;
    // `accepted` counts characters and `read` counts bytes: "a" and the euro sign are 1 + 3 = 4,
    // and a two-byte mark with a surrogate pair is 2 + 4 = 6. A mark counts as read even when no
    // character is wanted.
    const struct {
        const char* name;
        std::string content_type;
        std::string body;
        std::size_t accepted;
        std::size_t read;
    } cases[] = {
        {"UTF-8, after two characters", "", "a\u20acb", 2, 4},
        {"UTF-8, ill-formed sequence taken whole", "", "a\xe2\x82z", 2, 3},
        {"UTF-16LE with its mark, after a surrogate pair", "", "\xff\xfe\x3d\xd8\x00\xdex\0"s, 1,
         6},
        {"Latin-1, none wanted", "text/plain; charset=latin1", "abc", 0, 0},
        {"UTF-8 mark, none wanted", "",
         "\xef\xbb\xbf"
         "abc",
         0, 3},
    };
    for (const auto& c : cases) {
        std::size_t taken = 0;
        // The counter goes up on the refused call too, so `taken` ends at accepted + 1; a larger
        // number would mean the decoder kept calling after a refusal.
        const std::size_t read = decode_body_text(c.content_type, c.body,
                                                  [&](char32_t) { return taken++ < c.accepted; });
        EXPECT_EQ(read, c.read) << c.name;
        EXPECT_EQ(taken, c.accepted + 1) << c.name;
    }
}

TEST(OutsideText, ControlAndFormatCharactersAreShownEscaped) {
    EXPECT_EQ(escape_for_terminal("plain \u00e9 \u20ac {\"a\":\"\\n\"}"),
              "plain \u00e9 \u20ac {\"a\":\"\\n\"}");
    // The length is passed because the text contains a zero byte. Line ends are escaped as well,
    // so outside text cannot start a new line.
    EXPECT_EQ(escape_for_terminal(std::string("a\0b\x1b[2J\x7f\r\n", 10)),
              "a\\u{0}b\\u{1b}[2J\\u{7f}\\u{d}\\u{a}");
    // The controls U+0080 to U+009F are escaped like those below 0x20; the no-break space U+00A0
    // right after them is kept.
    EXPECT_EQ(escape_for_terminal("\u0085\u009b\u00a0"), "\\u{85}\\u{9b}\u00a0");
    // Direction overrides and isolates, zero-width and invisible characters, the byte-order mark,
    // a tag character; their neighbours of other categories stay.
    EXPECT_EQ(escape_for_terminal("txt\u202Egnp.exe"), "txt\\u{202e}gnp.exe");
    EXPECT_EQ(escape_for_terminal("\u00AD\u061C\u200B\u200F\u202A\u2066\u2069\u2064\uFEFF"
                                  "\U000E0041\u2010\u00A0\U0001F600"),
              "\\u{ad}\\u{61c}\\u{200b}\\u{200f}\\u{202a}\\u{2066}\\u{2069}\\u{2064}\\u{feff}"
              "\\u{e0041}\u2010\u00a0\U0001F600");
    // Bytes that are not UTF-8 are not passed on: a lone 0x9b is a control sequence to some
    // terminals.
    EXPECT_EQ(escape_for_terminal("a\x9b"
                                  "2Jb\xe2\x82"),
              "a\ufffd2Jb\ufffd\ufffd");
}

TEST(RejectionText, ShowsAReadableStartAndCountsTheRest) {
    using namespace std::string_literals;
    constexpr std::size_t kShown = kShownRejectionBytes;
    const std::string full(kShown, 'a');
    const std::string escape = "\\u{1b}";
    std::string escapes;
    // Gathers as many whole six-byte escapes as fit in the limit; up to five bytes may stay
    // unused, since part of an escape is not shown.
    while (escapes.size() + escape.size() <= kShown) {
        escapes += escape;
    }
    // Each escape stands for one byte of the body, so this is also the number of body bytes shown.
    const std::size_t escaped_count = escapes.size() / escape.size();
    std::string utf16_body = "\xff\xfe"s;
    // Ten characters past the limit at two bytes each leave 20 bytes unshown. The mark was read,
    // so it is not among them.
    for (std::size_t i = 0; i < kShown + 10; ++i) {
        utf16_body += "z\0"s;
    }
    // The limit applies to the text as shown, after decoding and escaping, while the note counts
    // bytes of the body. With one byte of room left the three-byte euro sign does not fit, so it
    // is left out with "tail": 3 + 4 = 7. A text that fits exactly gets no note, and the note
    // itself is added beyond the limit.
    const struct {
        const char* name;
        std::string content_type;
        std::string body;
        std::string text;
    } cases[] = {
        {"short, unchanged", "application/json", R"({"error":"x"})", R"({"error":"x"})"},
        {"empty", "", "", ""},
        {"exactly the limit", "", full, full},
        {"one byte more", "", full + "b", full + " [1 more byte of the answer not shown]"},
        {"cut before a character, never inside it", "", full.substr(1) + "\u20ac" + "tail",
         full.substr(1) + " [7 more bytes of the answer not shown]"},
        {"escapes count as shown and are never split", "text/plain",
         std::string(kShown * 3, '\x1b'),
         escapes + " [" + std::to_string(kShown * 3 - escaped_count) +
             " more bytes of the answer not shown]"},
        {"format characters escaped", "", "bad \u202Etxt", "bad \\u{202e}txt"},
        {"left out counted in the body's bytes", "text/plain; charset=utf-16le", utf16_body,
         std::string(kShown, 'z') + " [20 more bytes of the answer not shown]"},
    };
    for (const auto& c : cases) {
        const std::string text = rejection_text(c.content_type, c.body);
        EXPECT_EQ(text, c.text) << c.name;
    }
}

}  // namespace
}  // namespace talyx::cli::bump_fee
