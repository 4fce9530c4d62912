// The UART driver on the UART models: divisors, line timing, the collection
// window of Uart_scanf, the ring, line errors and the character time-out,
// seen at the far end of the cable and in the driver's ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial_fixture.h"

namespace {

std::string ring0(uint32_t from, uint32_t to) {
  std::string s;
  for (uint32_t i = from; i != to; i = (i + 1) % UART_BUFSIZE) {
    s.push_back(static_cast<char>(UART0_Buffer[i]));
  }
  return s;
}

TEST(UartDriver, DivisorsComeFromTheBaudRateAndThePeripheralClock) {
  SerialBoard s;
  struct Case {
    uint32_t baud;
    uint32_t divisor;
  };
  const Case cases[] = {{19200, 81}, {9600, 162}, {0, 0}};
  std::vector<uint32_t> divisors;
  uint8_t opened = 0xAA;
  uint32_t lcr = 0;
  s.boot([&] {
    for (const Case& c : cases) {
      Uart_init(UART0, c.baud);
      divisors.push_back(s.uart[0]->divisor());
    }
    opened = Uart_init(7, 19200);  // not a port: UART0
    lcr = s.uart[0]->lcr();
  });
  s.b.run_for(sim::ms(5));
  ASSERT_TRUE(s.b.finished());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(divisors[i], cases[i].divisor) << cases[i].baud << " baud";
  }
  EXPECT_EQ(opened, UART0);
  EXPECT_EQ(s.uart[0]->divisor(), 81U);
  EXPECT_EQ(lcr, 0x03U);                             // divisor latch closed, 8N1
  EXPECT_NEAR(s.uart[0]->bit_rate(), 19290.1, 0.1);  // 1,562,500 / 81: +0.47 %
  // The PCLK code picks the shift: CCLK, CCLK / 2, CCLK / 8, CCLK / 4.
  EXPECT_EQ(Uart_calcBaudRate(1, 19200), 325U);
  EXPECT_EQ(Uart_calcBaudRate(2, 19200), 162U);
  EXPECT_EQ(Uart_calcBaudRate(3, 19200), 40U);
  EXPECT_EQ(Uart_calcBaudRate(0, 19200), 81U);
}

TEST(UartDriver, EachByteTakesTenBitTimesOfTheDivisorRate) {
  SerialBoard s;
  sim::Cycles sent = 0;
  sim::Cycles drained = 0;
  uint8_t tx_empty_after_nothing = 0;
  uint8_t tx_empty_after_send = 1;
  s.boot([&] {
    Uart_init(UART0, 19200);
    uint8_t text[] = {'a', 'b', 'c'};
    Uart_send(UART0, text, 0);
    tx_empty_after_nothing = UART0_TxEmpty;
    sent = s.b.now();
    Uart_send(9, text, 3);  // not a port: UART0
    tx_empty_after_send = UART0_TxEmpty;
    while ((LPC_UART0->LSR & LSR_TEMT) == 0) {
      HAL_SPIN();
    }
    drained = s.b.now();
  });
  s.b.run_for(sim::ms(10));
  ASSERT_TRUE(s.b.finished());
  // TxEmpty: untouched by an empty send, 0 after a byte is written, 1 again
  // once the transmit-holding-empty interrupt finds the last byte gone.
  EXPECT_EQ(tx_empty_after_nothing, 1);
  EXPECT_EQ(tx_empty_after_send, 0);
  EXPECT_EQ(UART0_TxEmpty, 1);
  ASSERT_EQ(s.far[0]->text(), "abc");
  // 16 x 81 PCLK periods of 4 core cycles a bit: 0.518 ms a byte.
  constexpr sim::Cycles kByte = 10 * 16 * 81 * 4;
  const auto& rx = s.far[0]->received();
  EXPECT_NEAR(static_cast<double>(rx[0].start), static_cast<double>(sent), 20);
  EXPECT_EQ(rx[1].start - rx[0].start, kByte);
  EXPECT_EQ(rx[2].start - rx[1].start, kByte);
  EXPECT_NEAR(static_cast<double>(drained - sent), 3.0 * kByte, 20);
}

TEST(UartDriver, ScanfWaitsTheTimeoutThenUntilFiveQuietMilliseconds) {
  SerialBoard s;
  struct Case {
    const char* what;
    std::vector<double> arrivals_ms;  // start bits, from the call
    double min_ms, max_ms;            // when the call returns
  };
  std::vector<double> steady;
  for (int t = 30; t <= 90; t += 3) steady.push_back(t);
  const Case cases[] = {
      {"nothing arrives", {}, 55.0, 55.1},
      {"one byte inside the timeout", {52}, 60.0, 60.1},
      {"bytes 3 ms apart", steady, 95.5, 100.6},
  };
  constexpr sim::Cycles kSpacing = sim::ms(300);
  const sim::Cycles t0 = sim::ms(10);
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (double a : cases[i].arrivals_ms) {
      s.far[0]->send_at(t0 + i * kSpacing + sim::ms(a), "k");
    }
  }
  struct Result {
    double returned_ms;
    uint32_t n;
    std::string text;
  };
  std::vector<Result> results;
  s.boot([&] {
    Uart_init(UART0, 19200);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const sim::Cycles start = t0 + i * kSpacing;
      s.b.idle_for(start - s.b.now());
      char buf[UART_BUFSIZE] = "stale";
      const uint32_t n = Uart_scanf(UART0, buf, 50);
      results.push_back({sim::to_seconds(s.b.now() - start) * 1e3, n, buf});
    }
  });
  s.b.run_for(sim::seconds(1));
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_GE(results[i].returned_ms, cases[i].min_ms);
    EXPECT_LE(results[i].returned_ms, cases[i].max_ms);
    EXPECT_EQ(results[i].n, cases[i].arrivals_ms.size());
    EXPECT_EQ(results[i].text, std::string(cases[i].arrivals_ms.size(), 'k'));
  }
}

TEST(UartDriver, RingKeepsAtMost254UnreadBytesAndLosesTheOldest) {
  SerialBoard s;
  struct Case {
    size_t sent;
    size_t kept;  // the last ones sent
  };
  const Case cases[] = {{300, 45}, {254, 254}};
  std::string bursts[2];
  for (size_t i = 0; i < 2; ++i) {
    for (size_t k = 0; k < cases[i].sent; ++k) bursts[i].push_back(static_cast<char>(k * 7 + i));
  }
  s.far[0]->send_at(sim::ms(5), bursts[0]);
  s.far[0]->send_at(sim::ms(400), bursts[1]);
  std::vector<std::string> got;
  char buf[UART_BUFSIZE + 1];
  s.boot([&] {
    Uart_init(UART0, 19200);
    for (sim::Cycles at : {sim::ms(300), sim::ms(700)}) {
      s.b.idle_for(at - s.b.now());
      buf[UART_BUFSIZE] = 0x5A;  // just past the room the driver may use
      const uint32_t n = Uart_scanf(UART0, buf, 1);
      EXPECT_EQ(buf[n], 0);
      EXPECT_EQ(buf[UART_BUFSIZE], 0x5A);
      got.emplace_back(buf, n);
    }
  });
  s.b.run_for(sim::seconds(1));
  ASSERT_EQ(got.size(), 2U);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i], bursts[i].substr(cases[i].sent - cases[i].kept)) << cases[i].sent << " sent";
  }
}

TEST(UartDriver, LineErrorGoesToStatusAndLeavesTheRingAlone) {
  SerialBoard s;
  using E = sim::UartModel::LineError;
  struct Case {
    const char* what;
    E error;
    uint32_t lsr_errors;  // as the handler found them in LSR
  };
  const Case cases[] = {
      {"framing", E::kFraming, LSR_FE | LSR_RXFE},
      {"parity", E::kParity, LSR_PE | LSR_RXFE},
      {"break", E::kBreak, LSR_BI | LSR_FE | LSR_RXFE},
      {"overrun", E::kOverrun, LSR_OE},
  };
  s.boot([] { Uart_init(UART0, 19200); });
  s.b.run_for(sim::ms(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UART0_Status = 0;
    s.uart[0]->inject(c.error, 0x55);
    s.b.run_for(sim::ms(1));
    EXPECT_EQ(UART0_Status & 0x19EU, c.lsr_errors);
    EXPECT_EQ(UART0_Count, 0U);
    EXPECT_EQ(s.uart[0]->rx_level(), 0U);  // the faulty byte was read and dropped
  }
  s.far[0]->send("k");
  s.b.run_for(sim::ms(2));
  EXPECT_EQ(ring0(0, UART0_Count), "k");
}

TEST(UartDriver, TimeOutInterruptTakesThePendingBytesIntoTheRing) {
  SerialBoard s;
  bool resumed = false;
  s.far[0]->send_at(sim::ms(3), "xyz");
  s.boot([&] {
    Uart_init(UART0, 19200);
    // The handler cannot keep up: the bytes wait in the FIFO for more than
    // four character times, and the time-out is what the handler sees.
    __disable_irq();
    s.b.idle_for(sim::ms(10) - s.b.now());
    __enable_irq();
    resumed = true;
  });
  s.b.run_for(sim::ms(20));
  EXPECT_TRUE(resumed);
  EXPECT_EQ(ring0(0, UART0_Count), "xyz");
  EXPECT_NE(UART0_Status & 0x100U, 0U);
  EXPECT_FALSE(s.uart[0]->irq_line());
}

}  // namespace
