// Helpers for the capture tests: running tasks to completion (test::run), fixtures.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

#include "test_support/run_task.h"

namespace orvex::test {

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write the fixture");
  }
}

inline void writeFixture(const QString& path, const QJsonArray& cameras) {
  writeFile(path, QJsonDocument(QJsonObject{{QStringLiteral("cameras"), cameras}}).toJson());
}

}  // namespace orvex::test
