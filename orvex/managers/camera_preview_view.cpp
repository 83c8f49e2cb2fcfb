/*
 * Builds the SDK preview once at construction and again on each currentCameraIdChanged, swapping
 * it inside a layout with no margins or spacing.
 */
#include "managers/camera_preview_view.h"

#include <QVBoxLayout>

#include "managers/devices_manager.h"
#include "sdk/orvex_sdk.h"

namespace orvex {

CameraPreviewView::CameraPreviewView(DevicesManager* manager, QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  connect(manager, &DevicesManager::currentCameraIdChanged, this, &CameraPreviewView::rebuild);
  rebuild(manager->currentCameraId());
}

CameraPreviewView::~CameraPreviewView() = default;

void CameraPreviewView::rebuild(const QString& cameraId) {
  if (m_preview) {
    m_layout->removeWidget(m_preview);
    m_preview->hide();
    // Hidden first and deleted later, so the old widget vanishes at once but is not destroyed
    // during an event it may be handling.
    m_preview->deleteLater();
  }
  m_shownCameraId = cameraId;
  m_preview = orvexSDK().previewWidget(cameraId, this);
  m_layout->addWidget(m_preview);
}

}  // namespace orvex
