/*
 * Feeds text and escape sequences to a fresh screen model, then checks the cells and cursor they
 * leave.
 */
#include "vt100_screen.h"

#include <gtest/gtest.h>

namespace {

TEST(Vt100Screen, PositionedWritesEraseAndLineEnds) {
  sim::Vt100Screen s;
  s.feed("junk\x1b[2J\x1b[H");
  EXPECT_EQ(s.text(1, 1, 4), "    ");
  // CR LF reaches row 2 and the extra LF row 3, so X lands in column 1 there.
  s.feed("Menu\r\n\nX");
  EXPECT_EQ(s.text(1, 1, 4), "Menu");
  EXPECT_EQ(s.text(3, 1, 1), "X");
  s.feed("\x1b[9;21H on\x1b[19;24H");
  EXPECT_EQ(s.text(9, 21, 3), " on");
  EXPECT_EQ(s.cursor_row(), 19);
  EXPECT_EQ(s.cursor_col(), 24);
  s.feed("\x1b[9;21Hoff");  // overwrites completely
  EXPECT_EQ(s.text(9, 20, 5), " off ");
  EXPECT_TRUE(s.contains("Menu"));
  EXPECT_EQ(s.unhandled(), 0U);
}

TEST(Vt100Screen, WrapsAtTheLastColumnAndScrollsAtTheBottom) {
  sim::Vt100Screen s;
  // a and b fill columns 79 and 80, so c must wrap.
  s.feed("\x1b[24;79Habc");
  EXPECT_EQ(s.text(24, 1, 1), "c");  // the screen scrolled up one line
  EXPECT_EQ(s.text(23, 79, 2), "ab");
}

}  // namespace
