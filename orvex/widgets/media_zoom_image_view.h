// The media viewer's zoomable photo and the controller that drives it.
//
// MediaZoomController holds the view's absolute scale (none until the view
// has fitted its picture) and rotation in radians. The viewer's logic sets
// them; the view follows and reports every change of its state through
// stateReported(), whoever made it (the logic, the mouse wheel, a re-fit).
// A report with `initial` set comes from a fit: the picture is shown whole,
// unrotated, and the scale is that fit.
//
// MediaZoomImageView loads the picture on a worker (upright, at most
// kMaxSide pixels on its longer side), fits it whole into the view at first,
// allows half to four times that fit (wheel zoom around the pointer, drag to
// pan) and draws it turned by the rotation on a transparent background. While
// the view still shows its first fit, a resize fits it again.
// Thread: GUI thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class MediaZoomController final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MediaZoomController)

 public:
  explicit MediaZoomController(QObject* parent = nullptr) : QObject(parent) {}

  [[nodiscard]] std::optional<double> scale() const { return m_scale; }
  [[nodiscard]] double rotation() const { return m_rotation; }
  [[nodiscard]] bool isInitial() const { return m_initial; }

  void setScale(double scale);
  void setRotation(double radians);
  // Back to the first fit without rotation.
  void reset();

  // Used by the view: the state it shows now.
  void report(std::optional<double> scale, double rotation, bool initial);

 Q_SIGNALS:
  void stateReported(std::optional<double> scale, double rotation, bool initial);
  // Asks the view to apply a change made here.
  void changeRequested();
  void resetRequested();

 private:
  std::optional<double> m_scale;
  double m_rotation = 0;
  bool m_initial = true;
};

class MediaZoomImageView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MediaZoomImageView)

 public:
  static constexpr int kMaxSide = 8192;
  static constexpr double kMinOfFit = 0.5;
  static constexpr double kMaxOfFit = 4.0;

  MediaZoomImageView(QString path, MediaZoomController* controller, QWidget* parent = nullptr);
  ~MediaZoomImageView() override;

  [[nodiscard]] const QString& path() const { return m_path; }
  [[nodiscard]] bool isLoaded() const { return !m_image.isNull(); }
  [[nodiscard]] bool hasFailed() const { return m_failed; }
  // The scale that shows the whole picture in the view now.
  [[nodiscard]] double fitScale() const;

 Q_SIGNALS:
  void loaded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QCoro::Task<> load();
  void fit();
  void applyController();

  QString m_path;
  QPointer<MediaZoomController> m_controller;
  QImage m_image;
  bool m_failed = false;
  double m_scale = 1;
  double m_rotation = 0;
  QPointF m_pan;
  QPointF m_dragFrom;
  bool m_fitted = false;
};

}  // namespace orvex
