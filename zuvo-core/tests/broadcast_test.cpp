#include <gtest/gtest.h>

#include <thread>

#include "zuvo/core/broadcast.hpp"

using zuvo::core::Broadcast;
using Kind = Broadcast<int>::Received::Kind;
using namespace std::chrono_literals;

TEST(Broadcast, EveryReceiverSeesValuesSentAfterItSubscribed) {
  Broadcast<int> channel(4);
  EXPECT_EQ(channel.send(0), 0u) << "nobody listens yet: dropped";
  auto a = channel.subscribe();
  channel.send(1);
  auto b = channel.subscribe();
  EXPECT_EQ(channel.send(2), 2u);

  EXPECT_EQ(*a.recv(0ms).value, 1);
  EXPECT_EQ(*a.recv(0ms).value, 2);
  EXPECT_EQ(a.recv(0ms).kind, Kind::TimedOut);
  EXPECT_EQ(*b.recv(0ms).value, 2);
}

TEST(Broadcast, SlowReceiverLosesTheOldestAndIsToldHowMany) {
  Broadcast<int> channel(3);
  auto r = channel.subscribe();
  for (int i = 0; i < 8; ++i) channel.send(i);
  auto lagged = r.recv(0ms);
  EXPECT_EQ(lagged.kind, Kind::Lagged);
  EXPECT_EQ(lagged.missed, 5u);
  for (int expected : {5, 6, 7}) EXPECT_EQ(*r.recv(0ms).value, expected);
}

TEST(Broadcast, ReceiveWakesOnSendAndDrainsBeforeClosed) {
  Broadcast<int> channel(8);
  auto r = channel.subscribe();
  std::jthread sender([&] {
    std::this_thread::sleep_for(20ms);
    channel.send(42);
    channel.close();
  });
  EXPECT_EQ(*r.recv().value, 42);
  EXPECT_EQ(r.recv().kind, Kind::Closed);
  EXPECT_EQ(channel.send(1), 0u);
}

// With a byte budget a few heavy values push out the oldest long before the count would: a slow
// receiver holds at most the budget (and always the newest value, however heavy).
TEST(Broadcast, AByteBudgetBoundsWhatASlowReceiverHolds) {
  Broadcast<std::string> channel(8, 10, [](const std::string& s) { return s.size(); });
  auto slow = channel.subscribe();
  channel.send("aaaa");
  channel.send("bbbb");
  channel.send("cccc");  // 12 bytes held: the oldest goes
  auto lagged = slow.recv(0ms);
  ASSERT_EQ(lagged.kind, Broadcast<std::string>::Received::Kind::Lagged);
  EXPECT_EQ(lagged.missed, 1u);
  EXPECT_EQ(*slow.recv(0ms).value, "bbbb");
  EXPECT_EQ(*slow.recv(0ms).value, "cccc");
  channel.send(std::string(100, 'x'));  // heavier than the whole budget: kept alone
  EXPECT_EQ(slow.recv(0ms).value->size(), 100u);
  channel.send("d");
  channel.send("e");
  EXPECT_EQ(slow.recv(0ms).kind, Broadcast<std::string>::Received::Kind::Value);
}
