// SPDX-License-Identifier: GPL-3.0-or-later
// Test main with a QCoreApplication, so that the port's queued events can be delivered.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
