// Shared fixture pieces for the media tests: an application object for the
// event loop (QCoro awaits need one) and helpers.
#pragma once

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <ostream>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "test_support/run_task.h"
#include "test_support/trace_recorder.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
