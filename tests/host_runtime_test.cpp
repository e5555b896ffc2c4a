// The host runtime layer on its own: boxes, delegates, arrays, the heap.
#include <gtest/gtest.h>

#include <cstring>

#include "host/delegate.h"
#include "host/host_math.h"
#include "host/int32_array.h"
#include "host/int_ptr.h"
#include "host/marshal.h"

namespace Runtime = Tormel::Vorna::Core::Runtime;

TEST(HostRuntime, BoxedPointerPassesUnchangedAndMissingBoxThrows) {
  int x = 0;
  Runtime::BoxedIntPtr box = Runtime::IntPtr(&x);
  EXPECT_EQ(Runtime::Unbox(box), &x);
  EXPECT_EQ(Runtime::Unbox(Runtime::BoxedIntPtr(Runtime::kZero)), nullptr);
  EXPECT_THROW(Runtime::Unbox(std::nullopt), Runtime::NullReferenceException);
}

TEST(HostRuntime, DelegateInvokesOrThrowsWhenAbsent) {
  Runtime::Delegate<int(int)> twice = [](int v) { return 2 * v; };
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice.Invoke(21), 42);
  Runtime::Delegate<int(int)> absent = nullptr;
  EXPECT_FALSE(absent);
  EXPECT_THROW(absent.Invoke(1), Runtime::NullReferenceException);
}

TEST(HostRuntime, ArrayCreationIsZeroedSharedAndChecked) {
  Runtime::Int32Array none;
  EXPECT_FALSE(none);
  Runtime::Int32Array a = Runtime::Int32Array::Create(5);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Length(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], 0);
  Runtime::Int32Array alias = a;
  alias[2] = 7;
  EXPECT_EQ(a[2], 7);
  EXPECT_TRUE(Runtime::Int32Array::Create(0));
  EXPECT_THROW(Runtime::Int32Array::Create(-1), Runtime::OverflowException);
}

TEST(HostRuntime, GlobalHeapRoundTripIsCounted) {
  uint64_t before = Runtime::Marshal::FreeCount();
  Runtime::IntPtr p = Runtime::Marshal::StringToHGlobalUTF8("kaze");
  EXPECT_STREQ(static_cast<const char *>(p.ToPointer()), "kaze");
  Runtime::Marshal::FreeHGlobal(p);
  Runtime::Marshal::FreeHGlobal(Runtime::kZero);  // a no-op, not counted
  EXPECT_EQ(Runtime::Marshal::FreeCount(), before + 1);
}

TEST(HostRuntime, PowIsDoublePrecision) {
  EXPECT_EQ(Runtime::Math::Pow(10.0, 1.0), 10.0);
  EXPECT_EQ(Runtime::Math::Pow(10.0, 0.0), 1.0);
  EXPECT_EQ(Runtime::Math::Pow(10.0, -1.0), 0.1);
}
