// The UART models as the firmware and the far end see them: pin routing,
// bit-rate mismatch on the cable, register uses the chip does not support,
// and the debug console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "console.h"
#include "serial_fixture.h"

namespace {

TEST(UartModel, BytesCrossOnlyWhileTheirPinIsRoutedToTheUart) {
  SerialBoard s;
  s.boot([&] {
    Uart_init(UART3, 19200);
    uint8_t a = 'a', b = 'b', c = 'c';
    Uart_send(UART3, &a, 1);
    s.b.idle_for(sim::ms(2));
    LPC_PINCON->PINSEL0 &= ~0x3U;  // TXD3 (P0.0) back to GPIO: the pin no longer carries it
    Uart_send(UART3, &b, 1);
    s.b.idle_for(sim::ms(2));
    LPC_PINCON->PINSEL0 |= 0x2U;
    Uart_send(UART3, &c, 1);
    s.b.idle_for(sim::ms(2));
    LPC_PINCON->PINSEL0 &= ~0xCU;  // RXD3 (P0.1) to GPIO
    s.b.idle_for(sim::ms(5));
    LPC_PINCON->PINSEL0 |= 0x8U;
  });
  s.far[3]->send_at(sim::ms(9), "x");   // RXD routed away
  s.far[3]->send_at(sim::ms(20), "y");  // routed again
  s.b.run_for(sim::ms(30));
  EXPECT_EQ(s.far[3]->text(), "ac");
  ASSERT_EQ(UART3_Count, 1U);
  EXPECT_EQ(UART3_Buffer[0], 'y');
  EXPECT_EQ(s.uart[3]->bytes_unrouted(), 1U);
}

TEST(UartModel, FarEndMoreThanThreePercentOffGarblesBothDirections) {
  // The ports run at 19,290 bit/s (divisor 81); each far end has its own rate.
  struct Case {
    uint32_t far_rate;
    bool clean;
  };
  const Case cases[] = {{19200, true}, {18800, true}, {9600, false}, {21000, false}};
  SerialBoard s({cases[0].far_rate, cases[1].far_rate, cases[2].far_rate, cases[3].far_rate});
  const std::string text = "Hola, 21.50\r\n";
  for (auto& far : s.far) far->send_at(sim::ms(5), text);
  s.boot([&] {
    for (uint8_t port = 0; port < 4; ++port) Uart_init(port, 19200);
    for (uint8_t port = 0; port < 4; ++port) {
      Uart_send(port, reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())),
                static_cast<uint32_t>(text.size()));
    }
  });
  s.b.run_for(sim::ms(100));
  volatile uint8_t* const rings[] = {UART0_Buffer, UART1_Buffer, UART2_Buffer, UART3_Buffer};
  volatile uint32_t* const counts[] = {&UART0_Count, &UART1_Count, &UART2_Count, &UART3_Count};
  volatile uint32_t* const status[] = {&UART0_Status, &UART1_Status, &UART2_Status, &UART3_Status};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("far end at " + std::to_string(cases[i].far_rate));
    std::string got;
    for (uint32_t k = 0; k < *counts[i]; ++k) got.push_back(static_cast<char>(rings[i][k]));
    const auto& rx = s.far[i]->received();
    const auto far_errors =
        std::count_if(rx.begin(), rx.end(), [](const auto& r) { return r.framing_error; });
    if (cases[i].clean) {
      EXPECT_EQ(s.far[i]->text(), text);
      EXPECT_EQ(far_errors, 0);
      EXPECT_EQ(got, text);
      EXPECT_EQ(*status[i], 0U);
    } else {
      EXPECT_NE(s.far[i]->text(), text);
      EXPECT_NE(got, text);
      // A receiver at the wrong rate meets stop bits that are low.
      EXPECT_TRUE(far_errors > 0 || (*status[i] & LSR_FE) != 0);
    }
  }
}

// A polling loop on a register may be summarised only while reading it clears
// nothing: LSR with an error waiting is not quiet, and is once read.
TEST(UartModel, LsrReadsQuietOnlyWithNoErrorToClear) {
  SerialBoard s;
  const uint32_t lsr = 0x4009C014, rbr = 0x4009C000, iir = 0x4009C008;
  std::vector<uint32_t> seen;
  s.boot([&] {
    Uart_init(UART3, 19200);
    LPC_UART3->IER = 0;  // the driver's handler would read LSR itself
    EXPECT_TRUE(s.b.bus().read_is_quiet(lsr));
    s.uart[3]->inject(sim::UartModel::LineError::kFraming, 'a');
    const bool before = s.b.bus().read_is_quiet(lsr);
    seen.push_back(LPC_UART3->LSR);
    EXPECT_FALSE(before);
    EXPECT_TRUE(s.b.bus().read_is_quiet(lsr));
    seen.push_back(LPC_UART3->LSR);
    EXPECT_FALSE(s.b.bus().read_is_quiet(rbr));
    EXPECT_FALSE(s.b.bus().read_is_quiet(iir));
  });
  s.b.run_for(sim::ms(10));
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_NE(seen[0] & LSR_FE, 0U);
  EXPECT_EQ(seen[1] & (LSR_OE | LSR_PE | LSR_FE | LSR_BI), 0U);
  EXPECT_NE(seen[1] & LSR_RDR, 0U);  // the character stays for RBR
}

// Each case runs on a board of its own inside the death test's child.
void run_on_uart0(void (*body)()) {
  SerialBoard s;
  s.b.boot([body] {
    SystemInit();
    body();
  });
  s.b.run_for(sim::ms(5));
}

TEST(UartModelDeathTest, RegisterUsesTheChipDoesNotSupportStopTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_on_uart0([] { LPC_UART2->LCR = 0x83; }), "UART2: write .* not powered");
  EXPECT_DEATH(run_on_uart0([] { LPC_UART0->FDR = 0x55; }), "UART0: FDR 0x00000055");
  EXPECT_DEATH(run_on_uart0([] { LPC_UART0->FCR = 0x06; }), "FIFOs enabled");
  EXPECT_DEATH(run_on_uart0([] {
                 LPC_UART0->FCR = 0x07;
                 LPC_UART0->LCR = 0x1B;  // 8 bits, even parity
                 LPC_UART0->THR = 'x';
               }),
               "only 8 data bits, no parity, 1 stop bit");
}

TEST(Console, FirmwareOutputGoesToTheConsoleAndHostOutputDoesNot) {
  sim::Board b;
  std::string error;
  sim::Console console(sim::EndpointSpec{sim::EndpointSpec::Kind::kBuffer, "", 0}, &error);
  EXPECT_TRUE(error.empty());
  b.boot([] {
    std::printf("Temperature #%d: %6.2f\n", 1, 21.5);
    std::puts("Error Sensor 2, Err = 1");
  });
  std::printf("host line\n");
  b.run_for(sim::ms(1));
  std::printf("host line\n");
  EXPECT_EQ(console.text(), "Temperature #1:  21.50\nError Sensor 2, Err = 1\n");
}

}  // namespace
