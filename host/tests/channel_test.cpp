/*
 * Exercises the two ends of a channel, on one thread and across several: order per sender, waiting
 * for room in a bounded queue, and what each end reports once the other is gone. The stress tests
 * hand both ends to many_senders, which sends from worker threads and receives on the calling one.
 * Elsewhere a channel is closed at a chosen moment by assigning a default-constructed end over a
 * live one. Messages already queued are expected to come out before the closed state shows.
 */
#include "host/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough never to expire on a loaded machine, so a Timeout here means
// a message or a wake-up was lost.
constexpr auto kPatience = 20s;

struct Message {
  int sender;
  int seq;
};

// Several threads send numbered messages; the receiver checks that every
// message arrives exactly once, each sender's in order, and that the channel
// closes only after the last one.
void many_senders(host::Sender<Message> tx, host::Receiver<Message> rx, int senders, int per_sender) {
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    // Each thread owns a copy of tx that is destroyed with the lambda when the thread ends, so the
    // last thread to finish closes the channel.
    threads.emplace_back([tx, s, per_sender]() mutable {
      for (int i = 0; i < per_sender; ++i) {
        ASSERT_TRUE(tx.send(Message{s, i}));
      }
    });
  }
  // With this sender still alive the loop below would end in Timeout instead of Closed.
  tx = host::Sender<Message>();  // only the threads' copies remain

  // next[s] is the sequence number due from sender s, so a gap, a repeat or a swap fails. With
  // next[2] at 5, {2, 5} passes and makes it 6, while {2, 4} or {2, 6} fails.
  std::vector<int> next(senders, 0);
  int total = 0;
  for (;;) {
    host::Received<Message> r = rx.recv_timeout(kPatience);
    ASSERT_NE(r.status, host::RecvStatus::Timeout) << "after " << total << " messages";
    if (r.status == host::RecvStatus::Closed) {
      break;
    }
    ASSERT_EQ(r.status, host::RecvStatus::Ok);
    ASSERT_EQ(r.value->seq, next[r.value->sender]) << "sender " << r.value->sender;
    ++next[r.value->sender];
    ++total;
  }
  for (auto& t : threads) {
    t.join();
  }
  // Catches messages lost at a sender's end, which leave no gap for the loop to notice. Eight
  // senders of 20000 must give 160000.
  EXPECT_EQ(total, senders * per_sender);
}

TEST(Channel, ManySendersUnbounded) {
  auto [tx, rx] = host::channel<Message>();
  many_senders(std::move(tx), std::move(rx), 8, 20000);
}

TEST(Channel, ManySendersBoundedToOne) {
  // Six senders compete for one slot, so a send that finds it taken depends on the receiver to
  // wake it.
  auto [tx, rx] = host::bounded_channel<Message>(1);
  many_senders(std::move(tx), std::move(rx), 6, 5000);
}

TEST(Channel, ManySendersBoundedToThree) {
  auto [tx, rx] = host::bounded_channel<Message>(3);
  many_senders(std::move(tx), std::move(rx), 6, 5000);
}

TEST(Channel, PingPongOverCapacityOneChannels) {
  // Every step blocks on the other side, so a lost wake-up stalls at once.
  auto [ping_tx, ping_rx] = host::bounded_channel<int>(1);
  auto [pong_tx, pong_rx] = host::bounded_channel<int>(1);
  constexpr int kRounds = 20000;
  std::thread echo([rx = std::move(ping_rx), tx = std::move(pong_tx)]() mutable {
    // The loop tests whether a value is present, not the number itself, so the 0 of the first
    // round does not end it. It ends when ping_tx is dropped.
    while (std::optional<int> n = rx.recv()) {
      if (!tx.send(*n + 1)) {
        return;
      }
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(ping_tx.send(i));
    host::Received<int> r = pong_rx.recv_timeout(kPatience);
    ASSERT_EQ(r.status, host::RecvStatus::Ok) << "round " << i;
    ASSERT_EQ(*r.value, i + 1);
  }
  // Must come before the join, as echo leaves its loop only when the ping channel closes. The
  // thread's end of the pong channel goes with its lambda, hence Closed rather than Empty
  // afterwards.
  ping_tx = host::Sender<int>();
  echo.join();
  EXPECT_EQ(pong_rx.try_recv().status, host::RecvStatus::Closed);
}

TEST(Channel, TrySendTellsFullFromClosed) {
  auto [tx, rx] = host::bounded_channel<std::unique_ptr<int>>(1);
  EXPECT_EQ(tx.try_send(std::make_unique<int>(1)), host::TrySend::Sent);
  auto second = std::make_unique<int>(2);
  EXPECT_EQ(tx.try_send(std::move(second)), host::TrySend::Full);
  ASSERT_NE(second, nullptr);  // kept by the caller when not sent
  // Taking the first message frees the only slot, so the same pointer that was refused as Full can
  // now be sent. The two stars open the optional, then the unique_ptr.
  EXPECT_EQ(**rx.recv(), 1);
  EXPECT_EQ(tx.try_send(std::move(second)), host::TrySend::Sent);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(**rx.try_recv().value, 2);

  // The queue is empty at this point, so the refusals below come from the missing receiver and not
  // from a lack of room.
  rx = host::Receiver<std::unique_ptr<int>>();
  auto third = std::make_unique<int>(3);
  EXPECT_EQ(tx.try_send(std::move(third)), host::TrySend::Closed);
  EXPECT_NE(third, nullptr);
  EXPECT_FALSE(tx.send(std::make_unique<int>(4)));
  EXPECT_TRUE(tx.closed());
}

TEST(Channel, ClosedAndEmptyOnlyAfterTheLastSender) {
  auto [tx, rx] = host::channel<int>();
  host::Sender<int> copy = tx;
  ASSERT_TRUE(tx.send(1));
  tx = host::Sender<int>();
  // The queued message comes first, then an open, empty channel.
  EXPECT_EQ(*rx.try_recv().value, 1);
  EXPECT_EQ(rx.try_recv().status, host::RecvStatus::Empty);
  EXPECT_EQ(rx.recv_timeout(10ms).status, host::RecvStatus::Timeout);
  ASSERT_TRUE(copy.send(2));
  host::Sender<int> moved = std::move(copy);  // a move is not a new sender
  // Overwriting the moved-from end must not count as a sender leaving: the channel stays open,
  // giving message 2, then Empty rather than Closed.
  copy = host::Sender<int>();
  EXPECT_EQ(rx.try_recv().status, host::RecvStatus::Ok);
  EXPECT_EQ(rx.try_recv().status, host::RecvStatus::Empty);
  ASSERT_TRUE(moved.send(3));
  // Message 3 is still queued when the last sender goes, and must be delivered before recv reports
  // the end.
  moved = host::Sender<int>();
  EXPECT_EQ(*rx.recv(), 3);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().status, host::RecvStatus::Closed);
  EXPECT_EQ(rx.recv_timeout(1h).status, host::RecvStatus::Closed);
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = host::channel<int>();
  std::atomic<bool> returned{false};
  std::thread receiver([&returned, rx = std::move(rx)]() mutable {
    EXPECT_EQ(rx.recv(), std::nullopt);
    returned = true;
  });
  // Gives the thread time to block in recv. If it starts later the test still passes, but then it
  // does not exercise the wake-up.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned);
  tx = host::Sender<int>();
  receiver.join();
  EXPECT_TRUE(returned);
}

TEST(Channel, BlockedSenderWakesWhenTheReceiverGoes) {
  auto [tx, rx] = host::bounded_channel<std::shared_ptr<int>>(1);
  auto queued = std::make_shared<int>(1);
  ASSERT_TRUE(tx.send(queued));
  std::atomic<int> result{-1};
  // The result is -1 until send returns, then 1 for sent or 0 for refused. The slot is already
  // taken by queued, so this send has to wait.
  std::thread sender([&result, tx = tx]() mutable { result = tx.send(std::make_shared<int>(2)) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result, -1);  // still waiting for room
  rx = host::Receiver<std::shared_ptr<int>>();
  sender.join();
  EXPECT_EQ(result, 0);
  // The receiver's queue went with it.
  EXPECT_EQ(queued.use_count(), 1);
}

TEST(Channel, RecvTimeoutGetsALateMessage) {
  auto [tx, rx] = host::channel<int>();
  std::thread late([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(30ms);
    tx.send(7);
  });
  host::Received<int> r = rx.recv_timeout(kPatience);
  late.join();
  ASSERT_EQ(r.status, host::RecvStatus::Ok);
  EXPECT_EQ(*r.value, 7);
  // The only sender ended with its thread, so even extreme waits must report Closed: one too long
  // to add naively to a clock's time, and one already past.
  EXPECT_EQ(rx.recv_timeout(std::chrono::hours::max()).status, host::RecvStatus::Closed);
  EXPECT_EQ(rx.recv_timeout(-5s).status, host::RecvStatus::Closed);
}

// Ends that never belonged to a channel act like ends whose other side has gone: they answer at
// once instead of blocking.
TEST(Channel, EmptyEnds) {
  host::Sender<int> tx;
  host::Receiver<int> rx;
  EXPECT_FALSE(tx.send(1));
  EXPECT_EQ(tx.try_send(1), host::TrySend::Closed);
  EXPECT_TRUE(tx.closed());
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().status, host::RecvStatus::Closed);
}

}  // namespace
