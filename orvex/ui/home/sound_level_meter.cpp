/*
 * Turns audio peaks into a segmented meter. setPeak maps a peak onto a decibel scale, raises the
 * level at once when it is louder, and starts a timer whose steps lower the level by the time
 * elapsed. setLevel turns the level into a lit count and repaints only when that count changes.
 * Hiding the meter resets it and stops the timer.
 */
#include "ui/home/sound_level_meter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvex {
namespace {

constexpr int kFallStep_ms = 33;
const QColor kBackground(0xFF1C1C1C);
const QColor kUnlit(0xFF3A3A3A);
const QColor kGreen(0xFF3CC45A);
const QColor kYellow(0xFFE8C020);
const QColor kRed(0xFFF5222D);

// The colour of segment `index` (0 = the quietest) when lit.
const QColor& segmentColour(int index) {
  // Colour goes by the segment's upper edge: indices 0 to 7 are green, 8 and 9 (0.75, 0.83)
  // yellow, 10 and 11 red.
  const double top = double(index + 1) / SoundLevelMeter::kSegments;
  if (top > 0.9) return kRed;
  if (top > 0.7) return kYellow;
  return kGreen;
}

}  // namespace

SoundLevelMeter::SoundLevelMeter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home_sound_meter"));
  // Opaque: a repaint never asks the picture underneath to repaint too.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_fallTimer.setInterval(kFallStep_ms);
  m_fallTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_fallTimer, &QTimer::timeout, this, &SoundLevelMeter::fall);
}

SoundLevelMeter::~SoundLevelMeter() = default;

double SoundLevelMeter::scalePosition(double peak) {
  if (!(peak > 0.0)) return 0.0;  // also NaN
  // Peaks above 1 are capped first; 0.1 gives -20 dB, position (-20 + 60) / 60, about 0.667.
  const double dB = 20.0 * std::log10(std::min(peak, 1.0));
  return std::clamp((dB - kFloor_dB) / -kFloor_dB, 0.0, 1.0);
}

void SoundLevelMeter::setPeak(double peak) {
  const double position = scalePosition(peak);
  if (position >= m_level) setLevel(position);
  if (m_level > 0.0 && isVisible() && !m_fallTimer.isActive()) {
    m_sinceStep.start();
    m_fallTimer.start();
  }
}

void SoundLevelMeter::reset() {
  m_fallTimer.stop();
  setLevel(0.0);
}

void SoundLevelMeter::fall() {
  const double elapsed_s = double(m_sinceStep.restart()) / 1000.0;
  // Falling by measured time rather than per tick keeps the speed even when ticks come late; from
  // full scale it reaches 0 in 1.25 s.
  setLevel(std::max(0.0, m_level - kFall_per_s * elapsed_s));
  if (m_level <= 0.0) m_fallTimer.stop();
}

void SoundLevelMeter::setLevel(double level) {
  m_level = level;
  // The epsilon stops an exact boundary from lighting an extra segment when 2/3 * 12 comes out a
  // hair above 8.
  const int lit = static_cast<int>(std::ceil(level * kSegments - 1e-9));
  if (lit == m_lit) return;
  m_lit = std::clamp(lit, 0, kSegments);
  update();
}

void SoundLevelMeter::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  reset();
}

void SoundLevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  const int pad = std::max(2, height() / 5);
  const int gap = std::max(1, width() / (kSegments * 8));
  const int inner = width() - 2 * pad;
  const int top = pad;
  const int segmentHeight = std::max(1, height() - 2 * pad);
  for (int i = 0; i < kSegments; ++i) {
    // Edges use integer division over the inner width; at 120 x 20 the pad is 4, inner 112, gap 1,
    // and each segment is 8 wide.
    const int left = pad + inner * i / kSegments;
    const int right = pad + inner * (i + 1) / kSegments - gap;
    p.fillRect(QRect(left, top, std::max(1, right - left), segmentHeight),
               i < m_lit ? segmentColour(i) : kUnlit);
  }
}

}  // namespace orvex
