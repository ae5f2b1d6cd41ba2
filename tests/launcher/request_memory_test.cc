#include "http/request_memory.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RequestMemory, TakesFromTheBudgetOnlyBeyondTheAllowance) {
  RequestBudget budget(1000);
  RequestMemory a(budget, 100), b(budget, 100);
  EXPECT_TRUE(a.Take(100));
  EXPECT_EQ(budget.left(), 1000);
  EXPECT_TRUE(a.Take(600));
  EXPECT_EQ(budget.left(), 400);
  // More than is left takes nothing.
  EXPECT_FALSE(b.Take(501));
  EXPECT_EQ(budget.left(), 400);
  EXPECT_EQ(b.held(), 0u);
  EXPECT_TRUE(b.Take(500));
  EXPECT_EQ(budget.left(), 0);
  // Down to the allowance, everything goes back.
  a.Give(650);
  EXPECT_EQ(budget.left(), 600);
  a.Give(50);
  EXPECT_EQ(budget.left(), 600);
}

TEST(RequestMemory, WhatAConnectionHoldsGoesBackWhenItEnds) {
  RequestBudget budget(1 << 20);
  {
    RequestMemory memory(budget, 16);
    EXPECT_TRUE(memory.Take(4096));
  }
  EXPECT_EQ(budget.left(), 1 << 20);
}

TEST(RequestAllocator, FailsAsTooLongWhenTheBudgetIsSpent) {
  RequestBudget budget(1 << 10);
  RequestMemory memory(budget, 1 << 10);
  RequestAllocator<char> alloc(memory);
  std::vector<char, RequestAllocator<char>> v(alloc);
  v.reserve(2 << 10);
  EXPECT_THROW(v.reserve(8 << 10), std::length_error);
  EXPECT_EQ(memory.held(), size_t{2} << 10);
  v.shrink_to_fit();
  EXPECT_EQ(memory.held(), 0u);
  EXPECT_EQ(budget.left(), 1 << 10);
}

}  // namespace
