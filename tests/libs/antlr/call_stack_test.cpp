// The grammar's headers come before the test framework's: its TEST macro clashes with a token name.
#include "ast_builder.h"
#include "call_stack.h"
#include "quelm_parse.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Runs `fn` on a new thread whose stack is `stack_bytes`, as a host may start one.
void on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto* arg = const_cast<std::function<void()>*>(&fn);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* a) -> void* {
                  (*static_cast<std::function<void()>*>(a))();
                  return nullptr;
                },
                arg),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Uses about `depth` kilobytes of stack.
[[gnu::noinline]] int burn(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 0)
    return frame[0];
  return burn(depth - 1) + frame[0];
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += piece;
  return out;
}

TEST(CallStack, DeepWorkRunsOnTheReserveStackOfASmallThread) {
  on_thread_with_stack(256 << 10, [] {
    const quelm::StackExtent own = quelm::current_stack_extent();
    ASSERT_TRUE(own.known());
    EXPECT_LT(quelm::stack_left(), std::size_t{256} << 10);
    bool switched = false;
    std::size_t left = 0;
    int sum = 0;
    quelm::run_with_stack(std::size_t{16} << 20, [&] {
      switched = quelm::on_reserve_stack();
      left = quelm::stack_left();
      sum = burn(8 * 1024); // 8 MB: far beyond the thread's own 256 KB
      // A nested request for stack runs where it is: the reserve stack has room.
      quelm::run_with_stack(std::size_t{1} << 20, [&] { EXPECT_TRUE(quelm::on_reserve_stack()); });
    });
    EXPECT_TRUE(switched);
    EXPECT_GT(left, std::size_t{200} << 20);
    EXPECT_NE(sum, -1);
    EXPECT_FALSE(quelm::on_reserve_stack());
    EXPECT_EQ(quelm::current_stack_extent().low, own.low);
    // The reserve stack is reused by the next call on the same thread.
    EXPECT_EQ(quelm::with_stack(std::size_t{16} << 20, [] { return 7; }), 7);
  });
}

TEST(CallStack, ExceptionsOfTheBodyReachTheCaller) {
  struct NotAStdException {
    int code;
  };
  on_thread_with_stack(256 << 10, [] {
    EXPECT_THROW(quelm::run_with_stack(std::size_t{16} << 20,
                                       [] { throw std::runtime_error("from the reserve stack"); }),
                 std::runtime_error);
    try {
      quelm::run_with_stack(std::size_t{16} << 20, [] { throw NotAStdException{42}; });
      ADD_FAILURE() << "no exception";
    } catch (const NotAStdException& e) {
      EXPECT_EQ(e.code, 42);
    }
    // Still usable after a body that threw.
    EXPECT_EQ(quelm::with_stack(std::size_t{16} << 20, [] { return std::string("ok"); }), "ok");
  });
}

TEST(CallStack, WorkWithRoomLeftStaysOnTheCallersStack) {
  on_thread_with_stack(std::size_t{64} << 20, [] {
    bool switched = true;
    quelm::run_with_stack(std::size_t{1} << 20, [&] { switched = quelm::on_reserve_stack(); });
    EXPECT_FALSE(switched);
  });
}

// Texts as deep as the parser allows parse the same on any host stack, however small: the parse
// runs on a stack of known size instead of failing or crashing.
TEST(CallStack, ParsesOnSmallHostStacksGiveTheSameAnswer) {
  const std::string deepest = "SELECT " + repeat("(", 1000) + "1" + repeat(")", 1000);
  const std::string broken = "SELECT " + repeat("(", 700) + "1" + repeat(")", 700) + " +";
  for (std::size_t stack : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{8} << 20}) {
    SCOPED_TRACE(stack);
    on_thread_with_stack(stack, [&] {
      auto ok = quelm::ParseSession::parse(deepest, quelm::StartRule::MultiStatement);
      EXPECT_TRUE(ok->ok());
      auto bad = quelm::ParseSession::parse(broken, quelm::StartRule::MultiStatement);
      ASSERT_FALSE(bad->ok());
      EXPECT_EQ(bad->errors()[0].kind, quelm::ErrorKind::Syntax);
      quelm::ASTBuilder builder;
      auto result = builder.parse(deepest, "multiStatement");
      EXPECT_TRUE(result.errors.empty());
      EXPECT_FALSE(result.nodes.empty());
    });
  }
}

} // namespace
