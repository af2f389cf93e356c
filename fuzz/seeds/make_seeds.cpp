// Writes the seed corpora of the fuzz targets: records built the way the tests build them, and
// the range proofs of the crypto test vectors. Usage: talyx-fuzz-seeds <corpus folder>.

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <talyx/ai/records.hpp>
#include <talyx/crypto/confidential.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/mempool.hpp>
#include <talyx/node/network/codec.hpp>
#include <talyx/node/storage_records.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/wallet/address.hpp>
#include <talyx/wallet/keystore.hpp>

#include "mempool/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
namespace encoding = talyx::primitives::encoding;
namespace confidential = talyx::crypto::confidential;
using talyx::primitives::Amount;
using talyx::primitives::Hash256;
using talyx::primitives::Transaction;
using talyx::primitives::TxType;
using Bytes = std::vector<std::uint8_t>;

// Turns hand-built records into small files, one folder per fuzz target and one file per seed.
// main loads the range proof vectors first, because the sample transactions embed one of them, and
// then runs the write functions, which share nothing but the Corpus and the data main hands them.
// Some seeds come from the project's own encoders, others are laid out byte by byte to hold
// malformed input. Where a target takes several kinds of record, a leading byte selects the kind.
class Corpus {
  public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    // Creates the target's folder when needed and truncates an existing file, so a second run
    // replaces seeds of the same name.
    void write(std::string_view target, std::string_view name, const Bytes& bytes) const {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    void write(std::string_view target, std::string_view name, std::string_view text) const {
        write(target, name, Bytes(text.begin(), text.end()));
    }

  private:
    fs::path root_;
};

Hash256 filled_hash(std::uint8_t byte) {
    Hash256 hash;
    hash.bytes.fill(byte);
    return hash;
}

// Puts the selector byte in front of a storage record; write_records uses 0 for an unspent output,
// 1 for a transaction location and 2 for block undo data.
Bytes with_prefix(std::uint8_t prefix, const Bytes& bytes) {
    Bytes out{prefix};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Range proofs of the crypto test vectors with the number of values each covers.
std::vector<std::pair<Bytes, std::uint64_t>> vector_proofs() {
    std::ifstream in(std::string(TALYX_CRYPTO_VECTORS_DIR) + "/rangeproof.json");
    // Throws when the file is absent or malformed, which main reports before any seed is written.
    const auto vectors = nlohmann::json::parse(in);
    std::vector<std::pair<Bytes, std::uint64_t>> proofs;
    for (const auto& vector : vectors["valid"]) {
        auto proof = talyx::runtime::from_hex(vector["proof"].get<std::string>());
        // The number of commitments listed with a proof is the number of values it covers.
        proofs.emplace_back(std::move(*proof), vector["commitments"].size());
    }
    return proofs;
}

// The proof as a length-carrying byte string, then the output count as a varint. Confidential
// outputs and the range proof seeds both use this layout.
Bytes proof_record(const Bytes& proof, std::uint64_t n_outputs) {
    Bytes bytes;
    talyx::primitives::record::Writer out(bytes);
    out.byte_string(proof);
    out.varint(n_outputs);
    return bytes;
}

// Small transactions of every type, with and without the optional fields. Signatures and keys
// are short: the decoders do not look at their lengths.
std::vector<Transaction> sample_transactions(const Bytes& proof) {
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.tx_type = TxType::coinbase;
    coinbase.nonce = 7;
    // 5'000'000'000 does not fit in 32 bits, so the amount needs a wide integer form.
    coinbase.outputs.push_back({Amount::unchecked(5'000'000'000), filled_hash(0x11)});

    Transaction transfer;
    transfer.version = 1;
    transfer.tx_type = TxType::transfer;
    // Index 300 is too large for one byte, and the nonce of 70'000 below is too large for two, so
    // the integers in this record take different widths.
    transfer.inputs.push_back({filled_hash(0x22), 300, {Bytes(40, 0x33)}, {Bytes(40, 0x44)}});
    transfer.outputs.push_back({Amount::unchecked(1'000), filled_hash(0x55)});
    transfer.outputs.push_back({Amount::unchecked(70'000), filled_hash(0x66)});
    transfer.nonce = 70'000;
    transfer.locktime = 5'000'000;
    // The optional has to hold a memo before its bytes can be filled.
    transfer.memo = talyx::primitives::Memo{};
    transfer.memo->fill(0x77);

    Transaction hidden;
    hidden.version = 2;
    hidden.tx_type = TxType::confidential_transfer;
    // Reuses the transfer's inputs but leaves the plain outputs empty; the amounts appear only as
    // commitments.
    hidden.inputs = transfer.inputs;
    hidden.confidential_outputs.push_back(
        {confidential::commit(1, {}), proof_record(proof, 1), filled_hash(0x88).bytes});
    hidden.balance_commitment = confidential::commit(2, {});

    // Copied once the transfer is complete, then stripped of its memo, which gives the same fields
    // with the optional one absent.
    Transaction registration = transfer;
    registration.tx_type = TxType::username_registration;
    registration.memo.reset();
    // The order matters to the callers: write_records names the sample files by position, and
    // write_wire sends the last entry, the registration.
    return {coinbase, transfer, hidden, registration};
}

// Writes the seeds for transactions, headers, blocks, storage records and mempool snapshots. The
// sample transactions are used three times: one by one, as the body of a block, and as mempool
// entries.
void write_records(const Corpus& corpus, const std::vector<Transaction>& transactions) {
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        corpus.write("transaction", "sample-" + std::to_string(i),
                     encoding::encode_transaction(transactions[i]));
    }
    const auto genesis =
        talyx::node::genesis::genesis_block(talyx::primitives::NetworkKind::devnet);
    corpus.write("block_header", "genesis", encoding::encode_block_header(genesis.header));
    // Changes a copy, so the genesis seeds keep their own header. The new values range from 100,
    // which fits in one byte, to 0xffff'ffff, which fills 32 bits.
    auto header = genesis.header;
    header.timestamp = 100;
    header.difficulty_target = 0xffff'ffff;
    header.nonce = 70'000;
    corpus.write("block_header", "mixed-widths", encoding::encode_block_header(header));
    corpus.write("block", "genesis", encoding::encode_block(genesis));
    // Joins the altered header to the samples without recomputing anything in it; the seed
    // exercises the block's encoding, not its validity.
    corpus.write("block", "samples", encoding::encode_block({header, transactions}));

    // The two forms of an unspent output: an open amount of 50 with no commitment, and an amount
    // of 0 with a commitment in its place.
    talyx::node::UtxoEntry plain{50, filled_hash(0x11), 3, true, std::nullopt};
    talyx::node::UtxoEntry hidden{0, filled_hash(0x12), 70'000, false, confidential::commit(1, {})};
    corpus.write("storage_records", "utxo-plain", with_prefix(0, plain.encode()));
    corpus.write("storage_records", "utxo-confidential", with_prefix(0, hidden.encode()));
    Bytes location;
    talyx::primitives::record::Writer location_out(location);
    talyx::node::records::encode_tx_location(location_out, {filled_hash(0x13), 2, 300});
    corpus.write("storage_records", "tx-location", with_prefix(1, location));
    Bytes undo;
    talyx::primitives::record::Writer undo_out(undo);
    talyx::node::records::encode_block_undo(
        undo_out, {filled_hash(0x14),
                   9,
                   {{filled_hash(0x15), 1, 1'000, filled_hash(0x16), 4, false}},
                   {{filled_hash(0x17), 70'000}}});
    corpus.write("storage_records", "block-undo", with_prefix(2, undo));

    // Sized up front because the snapshot encoder takes pointers to the entries; growing the
    // vector while collecting them could move the entries and leave the pointers dangling.
    std::vector<talyx::node::MempoolEntry> entries(transactions.size());
    std::vector<const talyx::node::MempoolEntry*> pointers;
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        entries[i].tx = transactions[i];
        // Gives the entries different fees: 0, 250'000, 500'000 and 750'000 for the four samples.
        entries[i].fee = 250'000 * i;
        pointers.push_back(&entries[i]);
    }
    // A snapshot of no entries, the smallest one the encoder produces.
    corpus.write("mempool_snapshot", "empty", talyx::node::snapshot::encode({}));
    corpus.write("mempool_snapshot", "samples", talyx::node::snapshot::encode(pointers));
}

// A list of operations, then the bytes they read: every primitive once, and broken texts.
void write_reader(const Corpus& corpus) {
    // The first byte counts the operations and the next ones name them: 12, then operations 0 to
    // 11. The values that follow must stay in the order in which those operations read them.
    Bytes every{12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Bytes values{7,   1,   0xfb, 0x05, 0x00, 0xfc, 0x00, 0x00, 0x01, 0x00, 0xfd, 1,
                       2,   3,   4,    5,    6,    7,    8,    3,    'a',  'b',  'c',  2,
                       'x', 'y', 6,    'h',  0xc3, 0xa9, 'l',  'l',  'o',  1,    3,    0,
                       0,   0,   0,    0,    0,    0xf0, 0x3f, 2,    1,    0xfb, 0x00, 0x01};
    every.insert(every.end(), values.begin(), values.end());
    corpus.write("record_reader", "every-primitive", every);
    // One operation, number 7, on a text whose length byte is 4. In UTF-8, 0xe0 0x80 0x80 spends
    // three bytes on a code point that fits in one, which the standard forbids; the 'A' after it
    // is valid.
    corpus.write("record_reader", "overlong-text", Bytes{1, 7, 4, 0xe0, 0x80, 0x80, 'A'});
    // 0xed 0xa0 0x80 would be the surrogate U+D800, which UTF-8 does not allow.
    corpus.write("record_reader", "surrogate-text", Bytes{1, 7, 3, 0xed, 0xa0, 0x80});
    // The length of 2 is honest, but 0xf0 opens a four-byte sequence and the text ends right after
    // it.
    corpus.write("record_reader", "cut-text", Bytes{1, 7, 2, 'A', 0xf0});
}

// Writes range proof inputs, each made of a count byte, that many commitments and a proof record,
// and then commitment inputs, most of them variations on one valid pair.
void write_confidential(const Corpus& corpus,
                        const std::vector<std::pair<Bytes, std::uint64_t>>& proofs) {
    // Commitments to small values with a zero blinding: valid points that no proof opens.
    for (std::size_t i = 0; i < proofs.size(); i += 2) {
        // The step of 2 takes every second vector, so the files are named vector-0, vector-2 and
        // so on.
        const auto& [proof, count] = proofs[i];
        // The count has one byte here, so a vector must not cover more than 255 values. The same
        // count appears again as a varint in the proof record.
        Bytes input{static_cast<std::uint8_t>(count)};
        // Commits to 1, 2 and so on up to the count; a count of 2 gives commitments to 1 and 2.
        for (std::uint64_t value = 1; value <= count; ++value) {
            const auto commitment = confidential::commit(value, {});
            input.insert(input.end(), commitment.begin(), commitment.end());
        }
        const Bytes record = proof_record(proof, count);
        input.insert(input.end(), record.begin(), record.end());
        corpus.write("range_proof", "vector-" + std::to_string(i), input);
    }

    const auto h = confidential::commit(1, {});
    const auto two_h = confidential::commit(2, {});
    Bytes pair(h.begin(), h.end());
    pair.insert(pair.end(), two_h.begin(), two_h.end());
    corpus.write("commitments", "valid-pair", pair);
    // The pair, the same pair again as list entries, and 32 zero bytes at the end.
    Bytes with_list = pair;
    with_list.insert(with_list.end(), pair.begin(), pair.end());
    with_list.insert(with_list.end(), 32, 0);
    corpus.write("commitments", "valid-list", with_list);
    Bytes high_bit = pair;
    // Sets the top bit of byte 31 and leaves all other bits as in the valid pair, so the seed sits
    // right next to an accepted input.
    high_bit[31] |= 0x80;
    corpus.write("commitments", "high-bit", high_bit);
    corpus.write("commitments", "all-ff", Bytes(64, 0xff));
}

void write_signatures(const Corpus& corpus) {
    // Even first byte: XOR patches (16-bit offset, mask) on the genuine triple.
    corpus.write("signature", "genuine", Bytes{0});
    // One patch per seed. With the low byte first, as Input::u16 reads it, 0x05 0x00 is offset 5,
    // and the mask 0x01 flips the lowest bit there. Each mask in this group has a single bit set,
    // so each seed is one bit away from the genuine triple.
    corpus.write("signature", "challenge-flip", Bytes{0, 0x05, 0x00, 0x01});
    corpus.write("signature", "response-flip", Bytes{0, 0x00, 0x08, 0x80});
    corpus.write("signature", "hint-flip", Bytes{0, 0x10, 0x12, 0x02});
    corpus.write("signature", "key-flip", Bytes{0, 0x77, 0x12, 0x40});
    corpus.write("signature", "message-flip", Bytes{0, 0x36, 0x1c, 0x01});
    // Odd first byte: signature and key lengths, then the bytes outright.
    Bytes outright{1, 0x12, 0x12, 0x20, 0x0a};
    // Far fewer bytes than the two lengths ask for: read low byte first they are 4626 and 2592,
    // and only 64 bytes follow. Input::take answers such a request with whatever is left.
    outright.insert(outright.end(), 64, 0x5a);
    corpus.write("signature", "outright-short", outright);
}

void write_wallet(const Corpus& corpus) {
    const Hash256 account = filled_hash(0xab);
    const std::string full = talyx::wallet::address::format_address(account);
    corpus.write("address", "full", full);
    // Keeps 67 characters: the first three, which the upper-case seed also leaves alone, and 64
    // more, the length of a 32-byte hash in hex.
    corpus.write("address", "short", full.substr(0, 67));
    std::string upper = full;
    for (std::size_t i = 3; i < upper.size(); ++i) {
        // The cast to unsigned char comes first because toupper is undefined for negative values
        // other than EOF.
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    corpus.write("address", "upper", upper);
    std::string wrong = full;
    // Swaps in a digit that is sure to differ from the one there: '0' becomes '1', and anything
    // else becomes '0'. Position 70 lies beyond the 67 characters of the short form.
    wrong[70] = wrong[70] == '0' ? '1' : '0';
    corpus.write("address", "bad-checksum", wrong);

    const Bytes secret(32, 0x42);
    constexpr std::string_view kPassword = "fuzz password";
    const Bytes password(kPassword.begin(), kPassword.end());
    struct Costs {
        std::uint32_t m, t, p;
        const char* name;
    };
    // Each set of costs yields three seeds: the same JSON text for the parsing and the decrypting
    // target, and an array form for the parsing target only.
    for (const Costs& costs : {Costs{8, 1, 1, "small"}, Costs{64, 2, 2, "two-lanes"}}) {
        auto file = talyx::wallet::keystore::encrypt_keystore_with_params(secret, password, costs.m,
                                                                          costs.t, costs.p);
        const std::string json = *file->to_json();
        corpus.write("keystore_json", costs.name, json);
        corpus.write("keystore_decrypt", costs.name, json);
        const auto object = nlohmann::json::parse(json);
        nlohmann::json array = nlohmann::json::array();
        // The array carries the values by position without their names, so the order of this list
        // is part of the seed. The parsed object is const, so every key listed must exist in it.
        for (const auto& key : {"version", "id", "created_at", "kdf", "cipher", "ciphertext_hex"}) {
            array.push_back(object[key]);
        }
        corpus.write("keystore_json", std::string(costs.name) + "-array", array.dump());
    }
}

// Frames of several message kinds, the transactions and the genesis block among them.
void write_wire(const Corpus& corpus, const std::vector<Transaction>& transactions) {
    namespace network = talyx::node::network;
    namespace message = talyx::node::network::message;
    const auto genesis =
        talyx::node::genesis::genesis_block(talyx::primitives::NetworkKind::devnet);
    const std::vector<std::pair<std::string, network::NetworkMessage>> messages = {
        {"version", network::new_version("talyx-dev-1", 7)},
        {"ping", message::Ping{42}},
        {"get-peers", message::GetPeers{}},
        {"peers",
         message::Peers{{network::SocketAddress{network::Ipv4{{127, 0, 0, 1}}, 9000, 0, 0}}}},
        {"block", message::Block{genesis}},
        {"tx", message::Tx{transactions.back()}},
    };
    // The transport reads streams: each frame alone, and all of them back to back.
    std::vector<std::uint8_t> stream;
    for (const auto& [name, value] : messages) {
        // A message that fails to encode throws here and ends the run through main's handler.
        const auto frame = network::encode(value).value();
        corpus.write("wire_message", name, frame);
        corpus.write("transport_reader", name, frame);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    corpus.write("transport_reader", "all-frames", stream);
}

// One seed per AI record kind, the kind byte first, with the optional and variant fields set.
void write_ai_records(const Corpus& corpus) {
    namespace ai = talyx::ai;
    // Puts the kind byte in front of the record and files the result under the one target that
    // reads all kinds.
    const auto write = [&](std::uint8_t kind, std::string_view name, const Bytes& record) {
        Bytes input{kind};
        input.insert(input.end(), record.begin(), record.end());
        corpus.write("ai_records", name, input);
    };
    write(0, "model",
          ai::encode_record(
              ai::ModelRecord{std::string(64, 'a'), "n", "1", "d", "tlz", 1'700'000'000}));
    // Kind 1 has two seeds: this one leaves both optional fields empty, and the completed job
    // below fills them.
    write(1, "job-pending",
          ai::encode_record(ai::InferenceJob{"j", "m", "r", "p", 300, ai::InferenceStatus::pending,
                                             std::nullopt, 1, std::nullopt}));
    write(
        1, "job-completed",
        ai::encode_record(ai::InferenceJob{"j", "m", "r", "p", 300, ai::InferenceStatus::completed,
                                           std::string(64, 'e'), 1, 2}));
    write(2, "accumulator", ai::encode_record(ai::RatingAccumulator{2, 9, 70'000}));
    // ~0ULL is the largest 64-bit value, so this seed covers the upper end of the integer range.
    write(3, "stake", ai::encode_record(ai::ProviderStake{"p", ~0ULL, 5}));
    write(4, "compute-job",
          ai::encode_record(ai::ComputeJob{"c", ai::ComputeJobType::validation, "m", "i", "r", 1, 2,
                                           3, ai::compute_status::Challenged{"w", "v", "h", 4}, 5,
                                           6}));
    write(5, "dispute",
          ai::encode_record(ai::DisputeRecord{"d",
                                              "j",
                                              "c",
                                              "h",
                                              "k",
                                              {1, 2},
                                              1,
                                              2,
                                              3,
                                              ai::dispute_resolution::FraudConfirmed{1, 2, 3}}));
    write(6, "settlement",
          ai::encode_record(
              ai::SettlementRecord{"j", 1, 2, 3, 4, 5, ai::SettlementOutcome::false_accusation}));
    // The worker and verifier seeds differ in their flag, true here and false below, and in their
    // floating-point value, 0.5 against 1.0.
    write(7, "worker", ai::encode_record(ai::WorkerRegistration{"w", 1, 2, true, 0.5, 3, 4, 5}));
    write(8, "verifier",
          ai::encode_record(ai::VerifierRegistration{"v", 1, 2, false, 1.0, 3, 4, 5}));
}

}  // namespace

// Exits with 2 on wrong usage, 1 when building or writing a seed throws, and 0 otherwise. Seeds
// written before a failure stay on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    try {
        const Corpus corpus{fs::path(argv[1])};
        const auto proofs = vector_proofs();
        // Needs at least one valid vector, since front() on an empty list is undefined.
        write_records(corpus, sample_transactions(proofs.front().first));
        write_reader(corpus);
        write_confidential(corpus, proofs);
        write_signatures(corpus);
        write_wallet(corpus);
        write_wire(corpus, sample_transactions(proofs.front().first));
        write_ai_records(corpus);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
    return 0;
}
