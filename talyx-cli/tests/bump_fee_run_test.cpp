// The fee-bump run against a stand-in node on 127.0.0.1: what it submits when all is well, and the
// one line and exit status of every way it stops.

#include <algorithm>
#include <cctype>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/crypto/signature.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/address.hpp>

#include "bump_fee/bump_fee.hpp"
#include "bump_fee/http_client.hpp"
#include "bump_fee/rejection_text.hpp"
#include "bump_fee_fixture.hpp"
#include "stand_in_node.hpp"

namespace talyx::cli::bump_fee {
namespace {

using primitives::Transaction;
using testing::StandInNode;
using testing::StandInReply;
using testing::StandInRequest;

// Canonical size in bytes, which the fee arithmetic of the cases rests on. The stuck transaction
// pays 1 sat/byte unless told otherwise, so 7369 sat, and a rate of 2 needs 2 * 7369 - 7369 = 7369
// sat more. A change in the encoding's size has to be carried over here and into the amounts
// written out in the expected lines.
constexpr std::uint64_t kSize = 7369;  // one input, two outputs, no memo
constexpr std::size_t kHugeBody = std::size_t{1} << 20;
constexpr const char* kAcceptedTxid =
    "4242424242424242424242424242424242424242424242424242424242424242";

// What one run left behind. The ids and URLs are kept because they are known only once the
// transactions are built and the node has its address; the expected lines of RunCase are computed
// from them.
struct RunOutcome {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<StandInRequest> requests;
    std::string txid;           // as asked for
    std::string fetch_url;      // with the id unencoded
    std::string previous_txid;  // of the transaction the inputs spend
    std::string previous_url;
};

StandInReply reply(int status, std::string content_type, std::string body) {
    StandInReply answer;
    answer.status = status;
    answer.content_type = std::move(content_type);
    answer.body = std::move(body);
    return answer;
}

// The body is an ordered_json, so the members reach the client in the order they were put in, and
// an edit of one field leaves the rest of the text as it was.
StandInReply json_reply(const nlohmann::ordered_json& body) {
    return reply(200, "application/json", body.dump());
}

StandInReply accepted_reply() {
    return reply(200, "application/json", nlohmann::json{{"txid", kAcceptedTxid}}.dump());
}

// Sends only the first `sent` bytes of the body and then holds the connection, so the client has a
// good status and headers but waits for a body that does not end. Needs a short time limit on the
// run.
StandInReply stalling_reply(std::string body, std::size_t sent) {
    StandInReply answer = reply(200, "application/json", std::move(body));
    answer.stall_after = sent;
    return answer;
}

// The lines go in as they are, so the caller ends each one with "\r\n".
StandInReply with_headers(StandInReply answer, std::string lines) {
    answer.extra_headers = std::move(lines);
    return answer;
}

// Short lines, as many as asked for.
std::string many_headers(std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
        // Each line is 53 bytes plus the digits of its index. 2000 of them come to 112890 bytes,
        // well past the limit of 65536, while no single line is long: this reaches the limit on
        // the sum and not one on a line.
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'h') + "\r\n";
    }
    return lines;
}

// A node that takes the request and gives no answer; only the run's time limit ends the wait.
StandInReply silent_reply() {
    StandInReply answer;
    answer.silent = true;
    return answer;
}

// The transaction whose outputs the stuck one spends: the spent outputs hold what the stuck
// transaction pays out and its fee.
Transaction previous_of(const Transaction& stuck, std::uint64_t fee) {
    // The result has no inputs of its own. The stuck transaction must have at least one, since
    // inputs[0] is read below, so a case without inputs edits the detail and does not shape the
    // transaction.
    Transaction previous;
    previous.version = 1;
    std::uint32_t last_index = 0;
    for (const auto& input : stuck.inputs) {
        last_index = std::max(last_index, input.prev_output_index);
    }
    // The outputs reach up to the highest index spent, all worth 0 at first. With inputs spending
    // 3 and 0, for example, four outputs are made.
    previous.outputs.assign(last_index + 1,
                            primitives::TxOutput{primitives::Amount::unchecked(0),
                                                 testing::wallet_key().pubkey_hash()});
    // The fee of a transaction is what it spends less what it pays out, so the total put here
    // fixes the fee: 101000 sat paid out and a fee of 7369 need 108369 sat.
    std::uint64_t total = fee;
    for (const auto& output : stuck.outputs) {
        total += output.value.units();
    }
    // The whole sum sits on the output the first input spends. A second input that names another
    // index then adds 0, and the fee stays the one asked for.
    previous.outputs[stuck.inputs[0].prev_output_index].value =
        primitives::Amount::unchecked(total);
    return previous;
}

// One run: the stuck transaction, what the node answers, the arguments; for a failing run, the
// line after "error: " (whole, or its start when the rest is the HTTP library's wording) and how
// many requests reached the node.
struct RunCase {
    using Line = std::function<std::string(const RunOutcome&)>;

    // The setters below work on temporaries only and hand the case back by value, so a chain can
    // be written straight into an array of cases without a reference to a dead temporary.
    explicit RunCase(std::string case_name) : name(std::move(case_name)) {}

    // The stuck transaction as the wallet made it; its id is the one asked for.
    RunCase shaped(std::function<void(Transaction&)> change) && {
        shape = std::move(change);
        return std::move(*this);
    }
    // The detail the node sends, changed after the id was taken.
    RunCase edited(std::function<void(nlohmann::ordered_json&)> change) && {
        edit = std::move(change);
        return std::move(*this);
    }
    RunCase adjusted(std::function<void(BumpFeeArgs&)> change) && {
        adjust = std::move(change);
        return std::move(*this);
    }
    RunCase fetched(StandInReply reply) && {
        fetch_reply = std::move(reply);
        return std::move(*this);
    }
    RunCase nonce_answered(StandInReply reply) && {
        nonce_reply = std::move(reply);
        return std::move(*this);
    }
    RunCase previous_fetched(StandInReply reply) && {
        previous_reply = std::move(reply);
        return std::move(*this);
    }
    // The transaction the inputs spend, before its id is taken.
    RunCase previous_shaped(std::function<void(Transaction&)> change) && {
        shape_previous = std::move(change);
        return std::move(*this);
    }
    // Its detail as the node sends it, changed after the id was taken.
    RunCase previous_edited(std::function<void(nlohmann::ordered_json&)> change) && {
        edit_previous = std::move(change);
        return std::move(*this);
    }
    // The stuck transaction's fee (1 sat/byte when not given).
    RunCase paying(std::uint64_t stuck_fee) && {
        fee = stuck_fee;
        return std::move(*this);
    }
    RunCase submitted(StandInReply reply) && {
        submit_reply = std::move(reply);
        // A case that sets the answer to the submission expects to get that far: the stuck
        // transaction, the nonce, the spent transaction and the submission make 4 requests.
        return std::move(*this).reaching(4);
    }
    RunCase reaching(std::size_t request_count) && {
        requests = request_count;
        return std::move(*this);
    }
    RunCase limited(std::chrono::milliseconds limit) && {
        time_limit = limit;
        return std::move(*this);
    }
    RunCase fails(Line expected) && {
        // Taken for lambdas, when the line holds an id or a URL that exists only after the run. A
        // string literal goes to the overload below, as it cannot be called.
        line = std::move(expected);
        return std::move(*this);
    }
    RunCase fails(std::string expected) && {
        // The text is copied into the function, which outlives the argument.
        line = [expected](const RunOutcome&) { return expected; };
        return std::move(*this);
    }
    RunCase fails_starting(std::string expected) && {
        // Set before the case is moved on; the check then compares only the start of the line, but
        // still wants exactly one line.
        prefix_only = true;
        return std::move(*this).fails(std::move(expected));
    }
    RunCase unsent() && {
        // For a run that has to stop before anything reaches the node.
        requests = 0;
        return std::move(*this);
    }

    std::string name;
    std::function<void(Transaction&)> shape;
    std::function<void(nlohmann::ordered_json&)> edit;
    std::function<void(BumpFeeArgs&)> adjust;
    std::optional<StandInReply> fetch_reply;
    std::optional<StandInReply> nonce_reply;
    std::optional<StandInReply> previous_reply;
    std::function<void(Transaction&)> shape_previous;
    std::function<void(nlohmann::ordered_json&)> edit_previous;
    std::optional<std::uint64_t> fee;
    // An accepting answer is the default even for failing cases. A run that wrongly went on to
    // submit would succeed, and show both in its status and in the number of requests.
    StandInReply submit_reply = accepted_reply();
    // Long enough not to matter to a run that works; cases about waiting set a few hundred
    // milliseconds.
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
    // Left empty by the successful cases, which never call it. A failing case has to set it,
    // because calling an empty std::function throws.
    Line line;
    bool prefix_only = false;
    // How far the run gets: 1 stops at the stuck transaction, 2 at the nonce, 3 at the spent
    // transaction, 4 at the submission.
    std::size_t requests = 1;
};

// Holds the state that run() leaves for expect_replacement(): the stuck transaction as signed, the
// transaction it spends and the original fee. Each run overwrites it, so a replacement is checked
// before the next run starts.
class BumpFeeRun : public ::testing::Test {
  protected:
    BumpFeeRun() {
        // The wallet file holds its key in plain form, so a run asks for no password. folder_ is
        // already built when the constructor's body runs, which wallet() depends on.
        testing::write_file(wallet(), testing::plain_wallet_text(testing::wallet_key()));
    }

    std::string wallet() const { return (folder_.path() / "wallet.json").string(); }

    // Builds both transactions, starts the node and runs the command against it. The order
    // matters: an id is taken after the shaping and before the editing, so a shaped transaction
    // still matches its id and an edited detail does not.
    RunOutcome run(const RunCase& c) {
        Transaction tx = testing::stuck_transfer();
        if (c.shape) {
            c.shape(tx);
        }
        // Taken from the shaped transaction, so a memo or a second input raises the fee with the
        // size and the original rate stays at 1 sat/byte.
        original_fee_ = c.fee.value_or(tx.canonical_size());
        // Made from the shaped outputs and the fee; a later change to either would no longer add
        // up to original_fee_.
        previous_ = previous_of(tx, original_fee_);
        if (c.shape_previous) {
            c.shape_previous(previous_);
        }
        // Every input points to the one made-up transaction, whose id is final only now. This has
        // to come before the signing, as it changes what is signed.
        for (auto& input : tx.inputs) {
            input.prev_tx_hash = previous_.txid();
        }
        // Signed for devnet even when the case runs for another network. The network given in the
        // arguments concerns the replacement's signature.
        tx = testing::signed_by_wallet(std::move(tx), primitives::NetworkKind::devnet);
        auto detail = testing::transaction_detail(tx);
        if (c.edit) {
            c.edit(detail);
        }
        auto previous_detail = testing::transaction_detail(previous_);
        if (c.edit_previous) {
            c.edit_previous(previous_detail);
        }
        const std::string previous_target = "/tx/" + previous_.txid().to_hex();
        const StandInReply fetch_reply = c.fetch_reply.value_or(json_reply(detail));
        // One below the stuck transaction's nonce, so by default the account has not yet used it
        // and the transaction still counts as unconfirmed.
        const StandInReply nonce_reply =
            c.nonce_reply.value_or(json_reply({{"nonce", tx.nonce - 1}}));
        const StandInReply previous_reply = c.previous_reply.value_or(json_reply(previous_detail));
        // The answers are captured by reference, so they are declared before the node and outlive
        // it.
        StandInNode node([&](const StandInRequest& request) {
            // Anything that is not a GET is taken as the submission; expect_replacement() checks
            // the method and the path.
            if (request.method != "GET") {
                return c.submit_reply;
            }
            if (request.target.starts_with("/nonce/")) {
                return nonce_reply;
            }
            // Only the spent transaction's path is matched. Every other GET gets the stuck
            // transaction's answer, so ids in upper case, with a slash or not in hex are still
            // answered, and the test sees what the run makes of them.
            return request.target == previous_target ? previous_reply : fetch_reply;
        });
        BumpFeeArgs args;
        args.txid = tx.txid().to_hex();
        args.fee_rate = 5;
        args.wallet = wallet();
        args.rpc_url = node.url();
        args.network = primitives::NetworkKind::devnet;
        if (c.adjust) {
            // Last, so that a case can replace any argument, the node's URL and the id included.
            c.adjust(args);
        }
        // Nothing is typed: a prompt would find the end of the input and not wait for a person.
        std::istringstream typed;
        std::ostringstream prompts;
        Console console{typed, prompts};
        std::ostringstream out;
        std::ostringstream err;
        RunOutcome outcome;
        outcome.status = run_bump_fee(args, console, out, err, RunSettings{c.time_limit});
        outcome.out = out.str();
        outcome.err = err.str();
        outcome.requests = node.requests();
        // Read from the arguments after the adjustment, so it is the id as the user gave it, upper
        // case included.
        outcome.txid = args.txid;
        outcome.fetch_url = node.url() + "/tx/" + args.txid;
        outcome.previous_txid = previous_.txid().to_hex();
        outcome.previous_url = node.url() + previous_target;
        // The signed form, which has the inputs' final hashes that the replacement must repeat.
        stuck_ = tx;
        return outcome;
    }

    // The submitted replacement: the stuck transaction's inputs, outputs, nonce and lock time,
    // the change lowered so that the fee is exactly fee_rate per byte, one signature for the
    // network shared by every input.
    Transaction expect_replacement(const StandInRequest& submit, std::uint64_t fee_rate,
                                   primitives::NetworkKind network) const {
        // The parameter `network` is the one the case asked for, which may differ from the devnet
        // the stuck transaction was signed for.
        EXPECT_EQ(submit.method, "POST");
        EXPECT_EQ(submit.target, "/submit_transaction");
        EXPECT_NE(submit.headers.find("Content-Type: application/json\r\n"), std::string::npos)
            << submit.headers;
        // Compact, one member, lower-case hex only.
        constexpr std::string_view kOpen = R"({"transaction_hex":")";
        constexpr std::string_view kClose = R"("})";
        const std::string_view body = submit.body;
        // The lengths cut off below rely on both ends being there. On a mismatch the failure is
        // recorded with the start of the body, and an empty transaction goes back to the caller.
        if (!body.starts_with(kOpen) || !body.ends_with(kClose)) {
            ADD_FAILURE() << body.substr(0, 80);
            return {};
        }
        const std::string hex(
            body.substr(kOpen.size(), body.size() - kOpen.size() - kClose.size()));
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
        const auto bytes = runtime::from_hex(hex).value();
        Transaction tx = primitives::encoding::decode_transaction(bytes).value();
        EXPECT_EQ(tx.version, 1u);
        EXPECT_EQ(tx.tx_type, primitives::TxType::transfer);
        EXPECT_EQ(tx.nonce, stuck_.nonce);
        EXPECT_EQ(tx.locktime, stuck_.locktime);
        // A memo of the stuck transaction is not carried over. The replacement is then smaller
        // than the original, and its fee is counted on its own size.
        EXPECT_FALSE(tx.memo.has_value());
        EXPECT_TRUE(tx.confidential_outputs.empty());
        // Computed from the decoded replacement, not from anything the run reports, so the
        // signature is checked against the bytes that were really sent.
        const auto digest = tx.signing_hash(network);
        EXPECT_EQ(tx.inputs.size(), stuck_.inputs.size());
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
            EXPECT_EQ(tx.inputs[i].prev_tx_hash, stuck_.inputs[i].prev_tx_hash);
            EXPECT_EQ(tx.inputs[i].prev_output_index, stuck_.inputs[i].prev_output_index);
            EXPECT_EQ(tx.inputs[i].pubkey, testing::wallet_key().public_key());
            EXPECT_EQ(tx.inputs[i].signature, tx.inputs[0].signature);
            EXPECT_TRUE(crypto::verify_signature(digest.bytes, tx.inputs[i].signature.bytes,
                                                 tx.inputs[i].pubkey.bytes)
                            .has_value());
        }
        // The new fee less the one already paid. At 5 sat/byte and 7369 bytes that is 36845 - 7369
        // = 29476 sat, which the change has to give up.
        const std::uint64_t extra = fee_rate * tx.serialize().size() - original_fee_;
        EXPECT_EQ(tx.outputs.size(), stuck_.outputs.size());
        std::uint64_t spent = 0;
        for (const auto& input : tx.inputs) {
            // Summed from the spent outputs, and reduced by each new output below, so that what
            // remains is the replacement's fee worked out independently of `extra`.
            spent += previous_.outputs[input.prev_output_index].value.units();
        }
        for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
            // The last output is the change; the ones before it must keep their value to the sat.
            // With a single output, that one is the change.
            const bool change = i + 1 == tx.outputs.size();
            EXPECT_EQ(tx.outputs[i].pubkey_hash, stuck_.outputs[i].pubkey_hash);
            EXPECT_EQ(tx.outputs[i].value.units(),
                      stuck_.outputs[i].value.units() - (change ? extra : 0));
            spent -= tx.outputs[i].value.units();
        }
        // The fee left over is the rate asked for, to the byte.
        EXPECT_EQ(spent, fee_rate * tx.canonical_size());
        return tx;
    }

    static std::string result_lines(std::string_view txid, std::uint64_t fee_rate,
                                    std::uint64_t reduction) {
        // The whole of standard output for a successful run. The progress line shows the first 8
        // characters of the id as asked for; the new id is the one the node answered.
        return "Fetching transaction " + std::string(txid.substr(0, 8)) +
               "...\nReplacement transaction submitted: " + kAcceptedTxid +
               "\nNew fee rate: " + std::to_string(fee_rate) +
               " sat/byte\nChange output reduced by " + std::to_string(reduction) + " sat\n";
    }

    talyx::testing::TempDir folder_;
    Transaction stuck_;
    Transaction previous_;
    std::uint64_t original_fee_ = 0;
};

TEST_F(BumpFeeRun, SubmitsTheSignedReplacement) {
    using primitives::NetworkKind;
    const struct {
        RunCase c;
        std::uint64_t fee_rate;
        NetworkKind network;
    } cases[] = {
        {RunCase("devnet at 5 sat/byte"), 5, NetworkKind::devnet},
        {RunCase("testnet, id in upper case, base URL with slashes")
             .adjusted([](BumpFeeArgs& args) {
                 // The run has to accept the id in any case yet send it as typed: the first
                 // request's path is compared with the upper-case text. The slashes added to the
                 // base URL must not show in any path.
                 std::transform(args.txid.begin(), args.txid.end(), args.txid.begin(), ::toupper);
                 args.rpc_url += "///";
                 args.network = NetworkKind::testnet;
             }),
         5, NetworkKind::testnet},
        {RunCase("mainnet, change exactly the extra fee")
             .shaped([](Transaction& tx) {
                 // The boundary of what the change can pay: 7369 sat at hand and 7369 needed. The
                 // replacement keeps the change output with a value of 0 and still has two
                 // outputs.
                 tx.outputs[1].value = primitives::Amount::unchecked(kSize);
             })
             .adjusted([](BumpFeeArgs& args) {
                 args.fee_rate = 2;
                 args.network = NetworkKind::mainnet;
             }),
         2, NetworkKind::mainnet},
        {RunCase("a memo and two inputs").shaped([](Transaction& tx) {
             // Both inputs spend outputs of the same transaction, which may be fetched only once,
             // or the count of four requests below would not hold.
             tx = tx.with_memo(std::vector<std::uint8_t>{'a', 'b', 'c'});
             tx.inputs.push_back(tx.inputs[0]);
             tx.inputs[1].prev_output_index = 0;
         }),
         5, NetworkKind::devnet},
        {RunCase("one output, taken as the change").shaped([](Transaction& tx) {
             // Removes the payment and leaves the last output, so the single one left has to bear
             // the extra fee.
             tx.outputs.erase(tx.outputs.begin());
         }),
         5, NetworkKind::devnet},
        {RunCase("original at 10 sat/byte, rounded up")
             .paying(9 * kSize + 1)
             .adjusted([](BumpFeeArgs& args) { args.fee_rate = 12; }),
         12, NetworkKind::devnet},
        {RunCase("nonce not told: the node judges the submission")
             .nonce_answered(reply(403, "", "")),
         5, NetworkKind::devnet},
    };
    for (const auto& [c, fee_rate, network] : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome outcome = run(c);
        EXPECT_EQ(outcome.err, "");
        ASSERT_EQ(outcome.status, 0);
        // The stuck transaction, the account's nonce, the one transaction all inputs spend from.
        ASSERT_EQ(outcome.requests.size(), 4u);
        EXPECT_EQ(outcome.requests[0].target, "/tx/" + outcome.txid);
        EXPECT_EQ(outcome.requests[1].target,
                  "/nonce/" + wallet::address::format_address(testing::wallet_key().pubkey_hash()));
        // The full URL is cut down to its path, because a request's target has no host.
        EXPECT_EQ(outcome.previous_url.substr(outcome.previous_url.find("/tx/")),
                  outcome.requests[2].target);
        // The fourth request is left out; its method is checked with the replacement.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(outcome.requests[i].method, "GET");
        }
        // Compares with what run() stored, so it belongs to the run just made.
        const Transaction replacement = expect_replacement(outcome.requests[3], fee_rate, network);
        const std::uint64_t reduction = fee_rate * replacement.serialize().size() - original_fee_;
        EXPECT_EQ(outcome.out, result_lines(outcome.txid, fee_rate, reduction));
    }
}

// The id the node gives the replacement is its text: shown, never obeyed.
TEST_F(BumpFeeRun, TheAcceptedIdIsShownEscaped) {
    const RunOutcome outcome =
        run(RunCase("id with a direction override and a control")
                .submitted(reply(200, "application/json",
                                 nlohmann::json{{"txid", "ab\u202Ecd\u2066\u001b[2J"}}.dump())));
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(outcome.status, 0);
    const std::string lines = outcome.out;
    // The line breaks at both ends are part of the search, so nothing may stand before or after
    // the expected text on its line.
    EXPECT_NE(lines.find("\nReplacement transaction submitted: ab\\u{202e}cd\\u{2066}\\u{1b}[2J\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("\u202E"), std::string::npos);
}

// Every way the run stops: one "error: " line, status 1, nothing on standard output but the
// progress line, and no submission unless the failure is the submission's.
TEST_F(BumpFeeRun, EachFailureIsOneLine) {
    using Json = nlohmann::ordered_json;
    // Captured by value in the lambdas below, which run later, in the loop.
    const std::string mismatch = "transaction returned by the node does not match txid ";
    // The cases follow the order of the run's steps, and the count given to reaching() says which
    // step stopped it. A detail whose fields cannot be read gets its own message; one that reads
    // well but gives another id gets the mismatch line. For the spent transaction a field that is
    // not hex counts as a mismatch too.
    const RunCase cases[] = {
        RunCase("not found")
            .fetched(reply(404, "application/json", R"({"error":"x"})"))
            .fails([](const RunOutcome& o) {
                return "node returned status 404 Not Found for GET " + o.fetch_url;
            }),
        RunCase("token required").fetched(reply(401, "", "")).fails([](const RunOutcome& o) {
            return "node returned status 401 Unauthorized for GET " + o.fetch_url;
        }),
        RunCase("unknown status").fetched(reply(599, "", "")).fails([](const RunOutcome& o) {
            return "node returned status 599 <unknown status code> for GET " + o.fetch_url;
        }),
        RunCase("id with a slash is one path segment")
            .adjusted([](BumpFeeArgs& a) { a.txid = "ab/c?d"; })
            .fetched(reply(404, "", ""))
            .fails([](const RunOutcome& o) {
                // fetch_url ends in the id as typed, "ab/c?d", 6 characters. They are cut off and
                // the encoded form put in their place: a raw slash or question mark would ask the
                // node for another path.
                return "node returned status 404 Not Found for GET " +
                       o.fetch_url.substr(0, o.fetch_url.size() - 6) + "ab%2Fc%3Fd";
            }),
        RunCase("malformed JSON")
            .fetched(reply(200, "application/json", R"({"nonce": 1,)"))
            .fails_starting("failed to parse transaction response: "),
        RunCase("missing locktime")
            .edited([](Json& d) { d.erase("locktime"); })
            .fails_starting("failed to parse transaction response: missing field `locktime`"),
        RunCase("no inputs nor outputs")
            .edited([](Json& d) {
                d["inputs"] = Json::array();
                d["outputs"] = Json::array();
            })
            .fails("transaction has no inputs"),
        RunCase("no outputs")
            .edited([](Json& d) { d["outputs"] = Json::array(); })
            .fails("transaction has no outputs"),
        RunCase("prev_tx_hash not hex")
            .edited([](Json& d) { d["inputs"][0]["prev_tx_hash"] = "12zz"; })
            .fails("bad prev_tx_hash '12zz': Invalid character 'z' at position 2"),
        RunCase("prev_tx_hash of 31 bytes")
            .edited([](Json& d) { d["inputs"][0]["prev_tx_hash"] = std::string(62, 'a'); })
            .fails("prev_tx_hash must be 32 bytes"),
        RunCase("pubkey_hash odd")
            .edited([](Json& d) { d["outputs"][1]["pubkey_hash"] = "abc"; })
            .fails("bad pubkey_hash 'abc': Odd number of digits"),
        RunCase("pubkey_hash of 33 bytes")
            .edited([](Json& d) { d["outputs"][0]["pubkey_hash"] = std::string(66, 'b'); })
            .fails("pubkey_hash must be 32 bytes"),
        RunCase("value above the supply")
            .edited([](Json& d) { d["outputs"][0]["value"] = 2'100'000'000'000'001ULL; })
            .fails("invalid output amount 2100000000000001: invalid amount: exceeds maximum "
                   "supply: 2100000000000001"),
        RunCase("detail that does not hash to the id")
            .edited([](Json& d) { d["nonce"] = 8; })
            .fails_starting(mismatch),
        RunCase("memo that is not UTF-8")
            .shaped([](Transaction& tx) {
                // 0xff occurs in no valid UTF-8 text. The id was taken over the raw bytes, and the
                // run has to stop at the id check rather than go on with another memo.
                tx = tx.with_memo(std::vector<std::uint8_t>{'a', 0xff, 'b'});
            })
            .fails_starting(mismatch),
        RunCase("confidential transfer")
            .shaped([](Transaction& tx) {
                tx.tx_type = primitives::TxType::confidential_transfer;
                tx.confidential_outputs.push_back({});
            })
            .fails_starting(mismatch),
        RunCase("id that is not hex")
            .adjusted([](BumpFeeArgs& a) { a.txid = "not-an-id"; })
            .fails(mismatch + "not-an-id"),
        RunCase("foreign input key")
            .shaped([](Transaction& tx) {
                tx.inputs.push_back(tx.inputs[0]);
                // Inputs are counted from 0, so this second one is "input 1". The key is checked
                // before the nonce is asked for, hence a single request.
                tx.inputs[1].pubkey = testing::key_from(0x77).public_key();
            })
            .fails("input 1 is not spent by the wallet key"),
        RunCase("already in a block")
            .nonce_answered(json_reply({{"nonce", 8}}))
            .fails([](const RunOutcome& o) {
                return "transaction " + o.txid + " is already confirmed";
            })
            .reaching(2),
        RunCase("spent transaction not found")
            .previous_fetched(reply(404, "", ""))
            .fails([](const RunOutcome& o) {
                return "node returned status 404 Not Found for GET " + o.previous_url;
            })
            .reaching(3),
        RunCase("spent output missing")
            .previous_shaped([](Transaction& previous) { previous.outputs.resize(3); })
            .fails([](const RunOutcome& o) {
                // Resizing to 3 leaves the indexes 0 to 2, while the input spends 3. The id is
                // taken after that, so the transaction passes the id check and the missing output
                // is what stops the run.
                return "transaction " + o.previous_txid + " has no output 3 to spend";
            })
            .reaching(3),
        RunCase("outputs worth more than what is spent")
            .previous_shaped([](Transaction& previous) {
                // The last output is the one the first input spends. The change comes before the
                // id is taken, so the amounts are what the run objects to: 101000 sat out, 100000
                // in.
                previous.outputs.back().value = primitives::Amount::unchecked(100'000);
            })
            .fails("transaction pays out 101000 sat but spends only 100000 sat")
            .reaching(3),
        // Spent outputs made up by the node would change the fee the replacement pays: each
        // spent transaction must hash to the id its input names.
        RunCase("spent output claimed 29476 sat smaller")
            .previous_edited([](Json& d) {
                // 29476 is 4 * 7369, the extra fee from 1 to 5 sat/byte. The claim would leave
                // 108369 - 29476 = 78893 sat spent, less than the 101000 paid out, so the expected
                // line also shows that the id is checked before the amounts are compared.
                d["outputs"][3]["value"] = d["outputs"][3]["value"].get<std::uint64_t>() - 29'476;
            })
            .fails([mismatch](const RunOutcome& o) { return mismatch + o.previous_txid; })
            .reaching(3),
        RunCase("another transaction in place of the spent one")
            .previous_fetched(json_reply(testing::transaction_detail(testing::stuck_transfer())))
            .fails([mismatch](const RunOutcome& o) { return mismatch + o.previous_txid; })
            .reaching(3),
        RunCase("spent transaction with a field that is not hex")
            .previous_edited([](Json& d) { d["outputs"][0]["pubkey_hash"] = "zz"; })
            .fails([mismatch](const RunOutcome& o) { return mismatch + o.previous_txid; })
            .reaching(3),
        RunCase("spent transaction not JSON")
            .previous_fetched(reply(200, "application/json", "[]"))
            .fails_starting("failed to parse transaction response: ")
            .reaching(3),
        RunCase("rate 1")
            .adjusted([](BumpFeeArgs& a) { a.fee_rate = 1; })
            .fails("new fee rate (1 sat/byte) must be higher than original (1 sat/byte)")
            .reaching(3),
        RunCase("rate 0")
            .adjusted([](BumpFeeArgs& a) { a.fee_rate = 0; })
            .fails("new fee rate (0 sat/byte) must be higher than original (1 sat/byte)")
            .reaching(3),
        RunCase("rate of an original at 10 sat/byte, rounded up")
            .paying(9 * kSize + 1)
            .adjusted([](BumpFeeArgs& a) { a.fee_rate = 10; })
            .fails("new fee rate (10 sat/byte) must be higher than original (10 sat/byte)")
            .reaching(3),
        RunCase("one sat short of the extra fee")
            .shaped([](Transaction& tx) {
                // One sat below the boundary that the successful mainnet case sits on: 7368 sat of
                // change against 2 * 7369 - 7369 = 7369.
                tx.outputs[1].value = primitives::Amount::unchecked(kSize - 1);
            })
            .adjusted([](BumpFeeArgs& a) { a.fee_rate = 2; })
            .fails("not enough change to bump fee: change output is 7368 sat but extra fee "
                   "required is 7369 sat")
            .reaching(3),
        RunCase("rate whose fee overflows")
            .adjusted(
                [](BumpFeeArgs& a) { a.fee_rate = std::numeric_limits<std::uint64_t>::max(); })
            .fails("fee calculation overflow")
            .reaching(3),
        RunCase("no node answers in time")
            .fetched(silent_reply())
            .limited(std::chrono::milliseconds(300))
            .fails_starting("RPC request failed: "),
        RunCase("body stalls")
            .fetched(stalling_reply(R"({"nonce":1})", 3))
            .limited(std::chrono::milliseconds(300))
            .fails_starting("failed to parse transaction response: "),
        RunCase("base URL only slashes")
            .adjusted([](BumpFeeArgs& a) { a.rpc_url = "///"; })
            .fails_starting("RPC request failed: ")
            .unsent(),
        RunCase("refused with a JSON error")
            .submitted(reply(400, "application/json", R"({"error":"Invalid transaction: x"})"))
            .fails("node rejected replacement transaction (400 Bad Request): "
                   R"({"error":"Invalid transaction: x"})"),
        RunCase("signature refused: signed for another network than the node's")
            .adjusted([](BumpFeeArgs& a) { a.network = primitives::NetworkKind::mainnet; })
            .submitted(reply(400, "application/json",
                             R"({"error":"validation error: signature verification failed"})"))
            .fails("node rejected replacement transaction (400 Bad Request): "
                   R"({"error":"validation error: signature verification failed"})"
                   "; it was signed for mainnet, and --network must name the node's network"),
        RunCase("forbidden, empty body")
            .submitted(reply(403, "", ""))
            .fails("node rejected replacement transaction (403 Forbidden): "),
        RunCase("UTF-16 body with a byte-order mark")
            .submitted(reply(400, "text/plain; charset=utf-8",
                             std::string("\xff\xfe"
                                         "b\0a\0d\0 \0\xac\x20",
                                         12)))
            .fails("node rejected replacement transaction (400 Bad Request): bad \u20ac"),
        RunCase("control characters in the refusal")
            .submitted(reply(500, "text/plain", "no\x1b[2J\r\nforged line"))
            .fails("node rejected replacement transaction (500 Internal Server Error): "
                   "no\\u{1b}[2J\\u{d}\\u{a}forged line"),
        RunCase("direction override in the refusal")
            .submitted(reply(400, "application/json", "{\"error\":\"bad \u202Etxt.exe\"}"))
            .fails("node rejected replacement transaction (400 Bad Request): "
                   "{\"error\":\"bad \\u{202e}txt.exe\"}"),
        RunCase("direction override in a field of the stuck transaction")
            .edited([](Json& d) { d["inputs"][0]["prev_tx_hash"] = "\u202E1"; })
            .fails("bad prev_tx_hash '\\u{202e}1': Invalid character '\\u{202e}' at position 0"),
        RunCase("huge refusal: its start, and how much was left out")
            .submitted(reply(400, "text/plain", std::string(kHugeBody, '\x1b')))
            .fails([](const RunOutcome&) {
                // Every raw byte of this refusal is shown as six characters, and an escape is
                // never cut in half. With a limit of 100, say, 16 escapes make 96 characters, and
                // 1048576 - 16 = 1048560 bytes are left out: the limit counts characters shown,
                // the remainder counts bytes of the answer.
                std::string shown;
                while (shown.size() + 6 <= kShownRejectionBytes) {
                    shown += "\\u{1b}";
                }
                return "node rejected replacement transaction (400 Bad Request): " + shown + " [" +
                       std::to_string(kHugeBody - shown.size() / 6) +
                       " more bytes of the answer not shown]";
            }),
        RunCase("header line past the library's own limit")
            .fetched(
                with_headers(json_reply({}), "X-Filler: " + std::string(200'000, 'h') + "\r\n"))
            .fails("failed to parse transaction response: response too large: headers exceed "
                   "65536 bytes"),
        RunCase("many headers past the limit")
            .fetched(with_headers(json_reply({}), many_headers(2'000)))
            .fails("failed to parse transaction response: response too large: headers exceed "
                   "65536 bytes"),
        RunCase("body past the limit")
            .fetched(
                reply(200, "application/json", std::string(HttpClient::kMaxBodyBytes + 1, ' ')))
            .fails("failed to parse transaction response: response too large: body exceeds "
                   "33554432 bytes"),
        RunCase("answer that is not a submit response")
            .submitted(reply(200, "application/json", R"({"id":"x"})"))
            .fails_starting("failed to parse submit response: missing field `txid`"),
    };
    // Each case gets a node of its own through run(), so the request counts do not add up across
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome outcome = run(c);
        EXPECT_EQ(outcome.status, 1);
        const std::string expected = "error: " + c.line(outcome);
        // The rest of the line is not fixed here, so the line breaks are counted: exactly one, at
        // the end. The full comparison in the other branch covers that by itself.
        if (c.prefix_only) {
            EXPECT_TRUE(outcome.err.starts_with(expected)) << outcome.err;
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
            EXPECT_TRUE(outcome.err.ends_with("\n"));
        } else {
            EXPECT_EQ(outcome.err, expected + "\n");
        }
        // Catches a run that stops with the right words but too late, above all one that had
        // already submitted.
        EXPECT_EQ(outcome.requests.size(), c.requests);
        // The progress line comes out even when no request could be sent, so it has to be written
        // before the first one.
        EXPECT_EQ(outcome.out, "Fetching transaction " + outcome.txid.substr(0, 8) + "...\n");
    }
}

}  // namespace
}  // namespace talyx::cli::bump_fee
