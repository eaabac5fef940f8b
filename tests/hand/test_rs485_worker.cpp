// RS485 bus worker: what goes on the line, in which order, how far apart, and
// how waiting requests end when hands leave or the bus closes.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "rs485_test_support.h"

using namespace rs485_test;
using morvx::RS485NodeEndpoint;
using morvx::RS485SharedBusContext;

namespace {

// The complete frame a poll of node 1 puts on the line. Tests compare whole frames against it, and
// they only check the leading 0x50 and the node id byte when they need to tell polls apart.
const Bytes kPollNode1{0x50, 0x01, 0xD0, 0x06, 0x9D, 0x26};

// Each test starts with two hands registered on nodes 1 and 2 and a recording line as the send
// function. Polling is off for both until a test sets a poll state, which is why test 142 sees
// only node 2.
class Rs485Worker : public ::testing::Test {
protected:
    void SetUp() override {
        // The send function is set before registering, so the worker has a line from the first
        // request on.
        ctx.set_send_function(line.function());
        ep1 = std::make_shared<RS485NodeEndpoint>(hand1.as_owner(), 1);
        ep2 = std::make_shared<RS485NodeEndpoint>(hand2.as_owner(), 2);
        // A failed registration aborts the test here, because every test relies on both endpoints
        // being in the context.
        ASSERT_TRUE(ctx.register_endpoint(ep1));
        ASSERT_TRUE(ctx.register_endpoint(ep2));
    }
    void TearDown() override {
        // The line is released before close because close joins the worker. A worker stuck in a
        // held send would never return, so a test that fails while holding would otherwise hang in
        // TearDown.
        line.release();
        ctx.close();
    }

    // Submits from another thread; the future holds the submit's result.
    std::future<bool> submit_async(std::shared_ptr<RS485NodeEndpoint> ep, Bytes payload) {
        // The lambda captures ep and payload by value, so the thread owns its copies. It is
        // mutable because submit_request rewrites the payload into the wire frame in place.
        return std::async(std::launch::async, [this, ep, payload]() mutable {
            return ctx.submit_request(ep, 0x500, ep->node_id, payload, false);
        });
    }
    // Submits and waits until the request sits in the queue.
    std::future<bool> submit_queued(std::shared_ptr<RS485NodeEndpoint> ep, Bytes payload) {
        // Taking the queue size first and waiting for it to grow makes the test, not thread
        // scheduling, fix the order in which successive calls enter the queue.
        const std::size_t before = ctx.queued_requests();
        std::future<bool> f = submit_async(ep, payload);
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(eventually([&] { return ctx.queued_requests() > before; }));
        return f;
    }
    // The gap runs from the return of one send to the entry of the next. Time spent inside a held
    // send function therefore never counts toward the 30 ms.
    static void expect_spacing(const std::vector<RecordingLine::Sent>& sent) {
        for (std::size_t i = 1; i < sent.size(); ++i) {
            const auto gap = sent[i].entered - sent[i - 1].returned;
            EXPECT_GE(gap, milliseconds(30)) << "between transmission " << i - 1 << " and " << i;
        }
    }

    // Members are destroyed in reverse order, so ctx goes before line and the hands. Its worker
    // cannot call into a destroyed line or hand.
    FakeHand hand1, hand2;
    RecordingLine line;
    RS485SharedBusContext ctx{fake_hooks()};
    std::shared_ptr<RS485NodeEndpoint> ep1, ep2;
};

}  // namespace

TEST_F(Rs485Worker, SubmitSendsTheWireFrameAndKeepsItInThePayload) {
    Bytes payload{0x01, 0x02, 0x03};
    ep1.reset();
    auto ep3 = std::make_shared<RS485NodeEndpoint>(hand1.as_owner(), 3);
    ASSERT_TRUE(ctx.register_endpoint(ep3));
    const auto start = Clock::now();
    // submit_request blocks until the worker has sent the frame. That is why the count is 1 right
    // after it, with no waiting.
    EXPECT_TRUE(ctx.submit_request(ep3, 0x500, 3, payload, false));
    const Bytes wire{0x50, 0x03, 0x01, 0x02, 0x03, 0xF4, 0xE9};
    // The payload now holds the wire frame: 0x50, node 3, the three payload bytes, then two
    // closing bytes.
    EXPECT_EQ(payload, wire);
    ASSERT_EQ(line.count(), 1u);
    EXPECT_EQ(line.sent()[0].frame, wire);
    // The first frame of a new context is not held back by the spacing rule.
    EXPECT_LT(line.sent()[0].entered - start, milliseconds(1000));
}

// A dry run still rewrites the payload and returns true but queues nothing. A null endpoint
// returns false yet still has its payload rewritten.
TEST_F(Rs485Worker, DryRunAndNullEndpointQueueNothing) {
    Bytes payload{0xAA};
    EXPECT_TRUE(ctx.submit_request(ep1, 0x9000, 2, payload, true));
    EXPECT_EQ(payload, (Bytes{0x90, 0x02, 0xAA, 0xF0, 0xF2}));
    Bytes other{0x11, 0x22};
    EXPECT_FALSE(ctx.submit_request(nullptr, 0x600, 5, other, false));
    EXPECT_EQ(other, (Bytes{0x60, 0x05, 0x11, 0x22, 0x82, 0x6C}));
    // 50 ms gives the worker time to send anything that had been queued before the line is
    // counted.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(line.count(), 0u);
}

TEST_F(Rs485Worker, TransmissionsAreAtLeastThirtyMillisecondsApart) {
    // Each submit waits for its own send, so the four frames leave in loop order from this one
    // thread.
    for (int i = 0; i < 4; ++i) {
        Bytes payload{static_cast<uint8_t>(i)};
        EXPECT_TRUE(ctx.submit_request(ep1, 0x500, 1, payload, false));
    }
    const auto sent = line.sent();
    ASSERT_EQ(sent.size(), 4u);
    expect_spacing(sent);
    // Loose upper bound: the worker is not idling far past its slot.
    EXPECT_LT(sent[3].entered - sent[0].returned, milliseconds(3000));
}

// The first poll of node 1 stays inside the held send function while three requests queue in a
// known order. After release, all queued requests go out before the next poll.
TEST_F(Rs485Worker, RequestsGoFirstInArrivalOrderThenPolls) {
    // Hand1 must offer the poll; test 152 shows that a refused poll sends nothing.
    hand1.offers_poll = true;
    line.hold();
    ctx.set_poll_state(ep1, 1);
    ASSERT_TRUE(line.wait_until_held());  // a poll sits in the send function
    auto a = submit_queued(ep2, {0xA1});
    auto b = submit_queued(ep1, {0xB1});
    auto c = submit_queued(ep2, {0xC1});
    line.release();
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_TRUE(c.get());
    // Five frames: the held poll, the three requests and the poll that follows them.
    ASSERT_TRUE(line.wait_for_count(5));
    const auto sent = line.sent();
    EXPECT_EQ(sent[0].frame, kPollNode1);
    // frame[2] is the first payload byte, after the 0x50 byte and the node id.
    EXPECT_EQ(sent[1].frame[2], 0xA1);
    EXPECT_EQ(sent[2].frame[2], 0xB1);
    EXPECT_EQ(sent[3].frame[2], 0xC1);
    EXPECT_EQ(sent[4].frame, kPollNode1);  // polling resumes afterwards
    expect_spacing(sent);
}

// Polls go to nodes 1, 2, 1, 2, 1. The order follows the node ids, not the order in which polling
// was switched on, which here is ep2 first.
TEST_F(Rs485Worker, PollsAlternateBetweenHandsInNodeOrder) {
    FakeHand hand3;
    auto ep3 = std::make_shared<RS485NodeEndpoint>(hand3.as_owner(), 3);
    ASSERT_TRUE(ctx.register_endpoint(ep3));  // registered but monitor off: never polled
    // Both monitors on before the line is there, so polling starts with both.
    ctx.set_send_function(morvx::send_data_callback());
    ctx.set_poll_state(ep2, 1);
    ctx.set_poll_state(ep1, 1);
    ctx.set_send_function(line.function());
    ASSERT_TRUE(line.wait_for_count(5));
    ctx.set_poll_state(ep1, 0);
    ctx.set_poll_state(ep2, 0);
    const auto sent = line.sent();
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].frame[0], 0x50);
        // With i = 0, 2, 4 the poll goes to node 1, and with i = 1, 3 to node 2.
        EXPECT_EQ(sent[i].frame[1], i % 2 == 0 ? 1 : 2) << "poll " << i;
    }
    expect_spacing(sent);
    // Hand3's endpoint never had its poll state set, so it was never asked for a poll.
    EXPECT_EQ(hand3.polls_given.load(), 0);
}

TEST_F(Rs485Worker, SinglePollableHandIsPolledEveryTurnAndStops) {
    ctx.set_poll_state(ep2, 1);
    ASSERT_TRUE(line.wait_for_count(3));
    ctx.set_poll_state(ep2, 0);
    const std::size_t after_stop = line.count();
    std::this_thread::sleep_for(milliseconds(150));
    // Switching polling off does not recall a poll already handed to the send function, so one
    // extra transmission is allowed.
    EXPECT_LE(line.count(), after_stop + 1);  // at most one already under way
    // Every frame carries node 2, because ep1's poll state was never set.
    for (const auto& s : line.sent()) EXPECT_EQ(s.frame[1], 2);
}

TEST_F(Rs485Worker, RefusedPollsSendNothingUntilTheHandOffersOne) {
    // Refusal is set before polling is switched on, so no poll slips out first.
    hand1.offers_poll = false;
    ctx.set_poll_state(ep1, 1);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(line.count(), 0u);
    hand1.offers_poll = true;
    // The worker keeps asking the hand, so a poll goes out once it offers one, without polling
    // being switched on again.
    EXPECT_TRUE(line.wait_for_count(1));
}

TEST_F(Rs485Worker, NoPollsWithoutSendFunction) {
    ctx.set_send_function(morvx::send_data_callback());
    ctx.set_poll_state(ep1, 1);
    std::this_thread::sleep_for(milliseconds(100));
    // With no send function the hand is not even asked for a poll. Polling starts once a line is
    // set again, without re-enabling.
    EXPECT_EQ(hand1.polls_given.load(), 0);
    ctx.set_send_function(line.function());
    EXPECT_TRUE(line.wait_for_count(1));
}

// A false return and a thrown exception both fail only their own request. The third request still
// succeeds, and all three reached the line.
TEST_F(Rs485Worker, LineFailuresFailTheRequestAndTheWorkerCarriesOn) {
    Bytes p{0x01};
    line.set_result(false);
    EXPECT_FALSE(ctx.submit_request(ep1, 0x500, 1, p, false));
    line.set_result(true);
    // The result is set back to true first, so only the throw makes the second request fail.
    line.throw_next();
    p = {0x02};
    EXPECT_FALSE(ctx.submit_request(ep1, 0x500, 1, p, false));
    p = {0x03};
    EXPECT_TRUE(ctx.submit_request(ep1, 0x500, 1, p, false));
    EXPECT_EQ(line.count(), 3u);

    // Once the send function is cleared, a request fails instead of waiting for a line.
    ctx.set_send_function(morvx::send_data_callback());
    p = {0x04};
    EXPECT_FALSE(ctx.submit_request(ep1, 0x500, 1, p, false));
}

TEST_F(Rs485Worker, DetachedHandsRequestFailsWithoutSending) {
    {
        // The owner is cleared under the endpoint's mutex, as the churn thread below also does.
        std::lock_guard<std::mutex> lock(ep1->mutex);
        ep1->owner = nullptr;
    }
    Bytes p{0x01};
    EXPECT_FALSE(ctx.submit_request(ep1, 0x500, 1, p, false));
    EXPECT_EQ(line.count(), 0u);
}

// One request is held in the send function while four queue, alternating ep2 and ep1.
// Unregistering ep2 fails a and c at once, even while the line is still held, and sets ep2's poll
// state to 0. b and d then go out in order.
TEST_F(Rs485Worker, UnregisterFailsOnlyThatHandsWaitingRequests) {
    Bytes first{0x00};
    line.hold();
    auto in_flight = submit_async(ep1, first);
    ASSERT_TRUE(line.wait_until_held());
    auto a = submit_queued(ep2, {0xA1});
    auto b = submit_queued(ep1, {0xB1});
    auto c = submit_queued(ep2, {0xC1});
    auto d = submit_queued(ep1, {0xD1});
    ctx.unregister_endpoint(ep2);
    EXPECT_FALSE(a.get());
    EXPECT_FALSE(c.get());
    EXPECT_EQ(ep2->poll_state.load(), 0);
    line.release();
    EXPECT_TRUE(in_flight.get());
    EXPECT_TRUE(b.get());
    EXPECT_TRUE(d.get());
    const auto sent = line.sent();
    // Three frames: the request in flight, then B1 and D1. The ep2 requests never reach the line.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].frame[2], 0xB1);
    EXPECT_EQ(sent[2].frame[2], 0xD1);
}

TEST_F(Rs485Worker, RegisterRefusesASecondLiveHandOnTheSameNodeId) {
    FakeHand other;
    auto twin = std::make_shared<RS485NodeEndpoint>(other.as_owner(), 1);
    // Registering the endpoint that is already registered returns true. Another live endpoint on
    // node 1 is refused, and so is null.
    EXPECT_TRUE(ctx.register_endpoint(ep1));  // same endpoint again: fine
    EXPECT_FALSE(ctx.register_endpoint(twin));
    EXPECT_FALSE(ctx.register_endpoint(nullptr));
    // Unregistering the refused twin leaves the live hand's entry alone.
    ctx.unregister_endpoint(twin);
    const Bytes reply{0x48, 0x01, 0x50, 0x02, 0x10, 0x20, 0x8E, 0x8B};
    // The reply reaches hand1 only, so the twin's refused registration left no entry behind.
    ctx.receive_bytes(reply.data(), reply.size());
    EXPECT_EQ(hand1.frame_count(), 1u);
    EXPECT_EQ(other.frame_count(), 0u);
    // Once the first hand is gone, its node id is free again.
    ep1.reset();
    EXPECT_TRUE(ctx.register_endpoint(twin));
    ctx.receive_bytes(reply.data(), reply.size());
    EXPECT_EQ(other.frame_count(), 1u);
}

TEST_F(Rs485Worker, CloseFailsWaitingRequestsAndIsFinal) {
    line.hold();
    auto in_flight = submit_async(ep1, {0x00});
    ASSERT_TRUE(line.wait_until_held());
    auto a = submit_queued(ep2, {0xA1});
    auto b = submit_queued(ep1, {0xB1});
    // close runs on its own thread because it blocks joining the worker, which is stuck in the
    // held send. The main thread must release the line.
    std::thread closer([&] { ctx.close(); });  // joins the worker: blocks until released
    // Waiting until the context reports closed before releasing makes close, not the worker,
    // decide a and b.
    ASSERT_TRUE(eventually([&] { return !ctx.is_open(); }));
    line.release();
    closer.join();
    EXPECT_TRUE(in_flight.get());
    EXPECT_FALSE(a.get());
    EXPECT_FALSE(b.get());
    // Only the request in flight reached the line. It completes true, while both queued requests
    // fail.
    EXPECT_EQ(line.count(), 1u);
    EXPECT_FALSE(ctx.is_open());

    // After close, a second close does nothing, a submit fails but still rewrites its payload, and
    // registration is refused.
    ctx.close();  // second close: nothing
    Bytes p{0x01};
    EXPECT_FALSE(ctx.submit_request(ep1, 0x500, 1, p, false));
    EXPECT_EQ(p, (Bytes{0x50, 0x01, 0x01, 0xB1, 0x81}));  // the payload still became the wire frame
    EXPECT_FALSE(ctx.register_endpoint(std::make_shared<RS485NodeEndpoint>(hand1.as_owner(), 4)));
    const uint8_t b0 = 0x48;
    EXPECT_EQ(ctx.receive_bytes(&b0, 1), 5);
}

// Here the last reference to the context is dropped on the worker thread, so the context is
// destroyed there. The test passes only if that destruction does not wait for the worker itself.
TEST(Rs485WorkerLifetime, ReleasingTheLastReferenceInsideTheSendFunctionDoesNotHang) {
    FakeHand hand;
    auto ctx = std::make_shared<RS485SharedBusContext>(fake_hooks());
    auto ep = std::make_shared<RS485NodeEndpoint>(hand.as_owner(), 1);
    ASSERT_TRUE(ctx->register_endpoint(ep));
    std::promise<void> called;
    std::shared_ptr<RS485SharedBusContext> holder = ctx;
    std::atomic<bool> done{false};
    ctx->set_send_function([&](const uint8_t*, unsigned) {
        // The exchange lets only the first call drop holder and signal. Later calls just return
        // true.
        if (!done.exchange(true)) {
            holder.reset();  // the last reference goes on the worker thread
            called.set_value();
        }
        return true;
    });
    // Polling makes the worker call the send function without any submit from the test.
    ctx->set_poll_state(ep, 1);
    std::weak_ptr<RS485SharedBusContext> watch = ctx;
    // From here on, holder is the only strong reference.
    ctx.reset();  // holder (read only by the worker now) keeps it alive
    EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // An expired weak pointer confirms the context was destroyed.
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(Rs485WorkerLifetime, CloseFromInsideTheSendFunctionEndsTheWorker) {
    FakeHand hand;
    RS485SharedBusContext ctx(fake_hooks());
    auto ep = std::make_shared<RS485NodeEndpoint>(hand.as_owner(), 1);
    ASSERT_TRUE(ctx.register_endpoint(ep));
    // Close is called from the worker inside the send. The submit still returns true because its
    // frame was sent, and the context stays closed afterwards.
    ctx.set_send_function([&](const uint8_t*, unsigned) {
        ctx.close();
        return true;
    });
    Bytes p{0x01};
    EXPECT_TRUE(ctx.submit_request(ep, 0x500, 1, p, false));
    EXPECT_FALSE(ctx.is_open());
    Bytes q{0x02};
    EXPECT_FALSE(ctx.submit_request(ep, 0x500, 1, q, false));
}

TEST(Rs485WorkerLifetime, SubmittingOnTheWorkerFailsInsteadOfWaitingForItself) {
    // A send function (or a hand callback run by the worker) that issues a
    // request would wait forever for the worker it runs on.
    FakeHand hand;
    RS485SharedBusContext ctx(fake_hooks());
    auto ep = std::make_shared<RS485NodeEndpoint>(hand.as_owner(), 1);
    ASSERT_TRUE(ctx.register_endpoint(ep));
    std::atomic<int> inner_result{-1};
    ctx.set_send_function([&](const uint8_t*, unsigned) {
        // The value -1 means no inner submit has been tried yet. It makes only the first call
        // submit.
        if (inner_result.load() == -1) {
            Bytes q{0x02};
            inner_result.store(ctx.submit_request(ep, 0x500, 1, q, false) ? 1 : 0);
        }
        return true;
    });
    auto outer = std::async(std::launch::async, [&] {
        Bytes p{0x01};
        return ctx.submit_request(ep, 0x500, 1, p, false);
    });
    // The 5-second bound turns a worker waiting on itself into a failed test rather than a hang.
    ASSERT_EQ(outer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(outer.get());
    // The inner submit on the worker returned false, while the outer request it was sending
    // succeeded.
    EXPECT_EQ(inner_result.load(), 0);
    ctx.close();
}

// Everything at once, for the thread sanitizer: a receive thread, the worker
// polling two hands and delivering the replies a stray start holds back, two
// submitters and a hand attaching and detaching.
TEST(Rs485WorkerConcurrency, ReceiveWorkerSubmittersAndSetUpTogether) {
    FakeHand hand1, hand2, hand3;
    RecordingLine line;
    RS485SharedBusContext ctx(fake_hooks());
    ctx.set_send_function(line.function());
    auto ep1 = std::make_shared<RS485NodeEndpoint>(hand1.as_owner(), 1);
    auto ep2 = std::make_shared<RS485NodeEndpoint>(hand2.as_owner(), 2);
    ASSERT_TRUE(ctx.register_endpoint(ep1));
    ASSERT_TRUE(ctx.register_endpoint(ep2));
    ctx.set_poll_state(ep1, 1);
    ctx.set_poll_state(ep2, 1);

    std::atomic<bool> stop{false};
    const Bytes reply1{0x48, 0x01, 0x50, 0x02, 0x10, 0x20, 0x8E, 0x8B};
    const Bytes reply2{0x48, 0x02, 0x51, 0x00, 0x8B, 0xD4};
    // Replies for nodes 1 and 2, separated by a zero byte and fed in 5-byte pieces, so frames are
    // split across calls. A zero-length read ends each pass.
    std::thread receiver([&] {
        Bytes stream;
        for (int i = 0; i < 20; ++i) {
            stream.insert(stream.end(), reply1.begin(), reply1.end());
            stream.insert(stream.end(), reply2.begin(), reply2.end());
            stream.push_back(0x00);
        }
        // A stray start last: the worker or the empty reads end its wait.
        const Bytes stray{0x48, 0x01, 0x00, 0x40};
        stream.insert(stream.end(), stray.begin(), stray.end());
        stream.insert(stream.end(), reply2.begin(), reply2.end());
        for (int pass = 0; !stop.load(); ++pass) {
            for (std::size_t i = 0; i < stream.size(); i += 5)
                ctx.receive_bytes(stream.data() + i, std::min<std::size_t>(5, stream.size() - i));
            ctx.receive_bytes(stream.data(), 0);
            // Every fourth pass pauses 25 ms instead of 1 ms to vary the interleaving with the
            // worker.
            std::this_thread::sleep_for(milliseconds(pass % 4 == 0 ? 25 : 1));
        }
    });
    auto submitter = [&](std::shared_ptr<RS485NodeEndpoint> ep) {
        for (int i = 0; i < 4; ++i) {
            Bytes p{static_cast<uint8_t>(i)};
            // Results are ignored here; the test only needs the traffic.
            ctx.submit_request(ep, 0x500, ep->node_id, p, false);
        }
    };
    std::thread s1(submitter, ep1);
    std::thread s2(submitter, ep2);
    std::thread churn([&] {
        for (int i = 0; i < 20 && !stop.load(); ++i) {
            // Each round uses a fresh endpoint on node 3 and detaches it after unregistering,
            // racing the worker's polls and the receive thread.
            auto ep3 = std::make_shared<RS485NodeEndpoint>(hand3.as_owner(), 3);
            ctx.register_endpoint(ep3);
            ctx.set_poll_state(ep3, 1);
            std::this_thread::sleep_for(milliseconds(5));
            ctx.set_poll_state(ep3, 0);
            ctx.unregister_endpoint(ep3);
            std::lock_guard<std::mutex> lock(ep3->mutex);
            ep3->owner = nullptr;
        }
    });
    s1.join();
    s2.join();
    churn.join();
    stop = true;
    receiver.join();
    ctx.close();
    // At least eight frames: the submitted requests, plus any polls.
    EXPECT_GE(line.count(), 8u);
    EXPECT_GT(hand1.frame_count(), 0u);
    EXPECT_GT(hand2.frame_count(), 0u);
    const auto sent = line.sent();
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].entered - sent[i - 1].returned, milliseconds(30));
}
