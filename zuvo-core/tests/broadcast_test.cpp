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
