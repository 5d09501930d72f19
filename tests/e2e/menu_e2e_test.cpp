#include <gtest/gtest.h>
TEST(MenuE2e, Placeholder) {}
