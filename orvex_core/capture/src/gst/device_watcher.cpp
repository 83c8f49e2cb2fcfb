#include "device_watcher.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>

#include <atomic>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "source_format.h"

namespace orvex::gst {

namespace {

QString readAttribute(const QString& folder, const char* name) {
  QFile file(folder + QLatin1Char('/') + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.read(256)).trimmed();
}

LensDirection lensFrom(const QString& text) {
  if (text == QLatin1String("front")) return LensDirection::front;
  if (text == QLatin1String("back")) return LensDirection::back;
  return LensDirection::external;
}

// The sysfs folder of the USB device a node belongs to: from the node's
// folder up, the first with idVendor (the interface in between has none). A
// class entry (/sys/class/video4linux/video0) is a link into /sys/devices,
// where the folders nest as the devices do. Empty when there is none.
QString usbDeviceFolder(const QString& sysfsPath) {
  if (sysfsPath.isEmpty()) return {};
  QString folder = sysfsPath;
  const QFileInfo entry(folder);
  if (entry.isSymLink()) folder = entry.symLinkTarget();
  for (int level = 0; level < 8 && folder.count(QLatin1Char('/')) > 1; ++level) {
    if (!readAttribute(folder, "idVendor").isEmpty()) return folder;
    folder.truncate(folder.lastIndexOf(QLatin1Char('/')));
  }
  return {};
}

UsbIdentity usbIdentityOfFolder(const QString& folder) {
  if (folder.isEmpty()) return {};
  UsbIdentity identity;
  bool vendorOk = false;
  bool productOk = false;
  identity.vendorId = readAttribute(folder, "idVendor").toInt(&vendorOk, 16);
  identity.productId = readAttribute(folder, "idProduct").toInt(&productOk, 16);
  if (!vendorOk || !productOk) return {};
  identity.serial = readAttribute(folder, "serial");
  // The kernel's name of a USB device: "<bus>-<port path>" ("1-1.4").
  const QString bus = readAttribute(folder, "busnum");
  const QString ports = readAttribute(folder, "devpath");
  identity.portPath = !bus.isEmpty() && !ports.isEmpty() ? bus + QLatin1Char('-') + ports
                                                         : QFileInfo(folder).fileName();
  return identity;
}

// The providers that wrap V4L2 nodes the v4l2 provider lists itself: a
// desktop's camera service (PipeWire), libcamera, and the UVC H.264 source
// (a bin of its own over the same node). Their devices would list each
// camera twice, or alone without the node's identity.
bool isWrappingProvider(const QString& name) {
  return name.startsWith(QLatin1String("pipewire")) ||
         name.startsWith(QLatin1String("libcamera")) || name.startsWith(QLatin1String("uvch264"));
}

// The name of the provider that listed `device`, from its factory where the
// device still has its provider as parent, else its properties' name.
QString providerName(GstDevice* device, const GstStructure* properties) {
  QString name;
  if (GstObject* parent = gst_object_get_parent(GST_OBJECT(device))) {
    if (GST_IS_DEVICE_PROVIDER(parent)) {
      if (GstDeviceProviderFactory* factory =
              gst_device_provider_get_factory(GST_DEVICE_PROVIDER(parent))) {
        name = QString::fromUtf8(GST_OBJECT_NAME(factory));
      }
    }
    gst_object_unref(parent);
  }
  if (name.isEmpty() && properties != nullptr) {
    name = QString::fromUtf8(gst_structure_get_name(properties));
  }
  return name;
}

}  // namespace

UsbIdentity usbIdentityFromSysfs(const QString& sysfsPath) {
  return usbIdentityOfFolder(usbDeviceFolder(sysfsPath));
}

int usbSpeedFromSysfs(const QString& sysfsPath) {
  bool ok = false;
  const double speed = readAttribute(usbDeviceFolder(sysfsPath), "speed").toDouble(&ok);
  return ok && speed > 0 ? int(speed) : 0;
}

QList<int> camerasToOffer(const QList<CameraDescription>& cameras, const QList<bool>& greyOnly) {
  QList<int> offered;
  for (int i = 0; i < cameras.size(); ++i) {
    bool colourSibling = false;
    if (greyOnly.value(i) && cameras[i].usb.isValid()) {
      for (int j = 0; j < cameras.size() && !colourSibling; ++j) {
        colourSibling = j != i && !greyOnly.value(j) && cameras[j].usb == cameras[i].usb;
      }
    }
    if (!colourSibling) offered << i;
  }
  return offered;
}

CameraDescription describeDevice(const QString& displayName, const GstStructure* properties) {
  CameraDescription description;
  description.name = displayName;
  description.devicePath = stringField(properties, "device.path");
  description.lensDirection = lensFrom(stringField(properties, "device.lens"));
  // The USB device: from sysfs as udev knows the node, else from the node's
  // class entry, else from a Windows-style instance ID or device path.
  QString sysfsPath = stringField(properties, "sysfs.path");
  UsbIdentity usb = usbIdentityFromSysfs(sysfsPath);
  if (!usb.isValid() && description.devicePath.startsWith(QLatin1String("/dev/"))) {
    sysfsPath =
        QStringLiteral("/sys/class/video4linux/") + QFileInfo(description.devicePath).fileName();
    usb = usbIdentityFromSysfs(sysfsPath);
  }
  if (usb.isValid()) description.usbSpeed_mbps = usbSpeedFromSysfs(sysfsPath);
  if (!usb.isValid()) usb = UsbIdentity::fromInstanceId(stringField(properties, "usb.instance-id"));
  if (!usb.isValid()) usb = UsbIdentity::fromInstanceId(description.devicePath);
  description.usb = usb;
  description.deviceId = description.devicePath.toUtf8();
  return description;
}

UsbIdentity microphoneUsbIdentity(const GstStructure* properties) {
  UsbIdentity usb = UsbIdentity::fromInstanceId(stringField(properties, "usb.instance-id"));
  if (usb.isValid()) return usb;
  QString sysfsPath = stringField(properties, "sysfs.path");
  if (!sysfsPath.isEmpty() && !sysfsPath.startsWith(QLatin1String("/sys/"))) {
    sysfsPath.prepend(QLatin1String("/sys"));
  }
  usb = usbIdentityFromSysfs(sysfsPath);
  if (usb.isValid()) return usb;
  for (const char* key : {"alsa.card", "api.alsa.card"}) {
    QString card = stringField(properties, key);
    int number = 0;
    if (card.isEmpty() && properties != nullptr &&
        gst_structure_get_int(properties, key, &number)) {
      card = QString::number(number);
    }
    if (card.isEmpty()) continue;
    usb = usbIdentityFromSysfs(QStringLiteral("/sys/class/sound/card") + card);
    if (usb.isValid()) return usb;
  }
  return {};
}

std::optional<WatchedMicrophone> microphoneFor(const CameraDescription& camera,
                                               const QList<WatchedMicrophone>& microphones,
                                               bool* own) {
  if (own != nullptr) *own = false;
  if (microphones.isEmpty()) return std::nullopt;
  if (camera.usb.isValid()) {
    for (const WatchedMicrophone& microphone : microphones) {
      if (microphone.usb == camera.usb) {
        if (own != nullptr) *own = true;
        return microphone;
      }
    }
  }
  for (const WatchedMicrophone& microphone : microphones) {
    if (microphone.isDefault) return microphone;
  }
  return microphones.first();
}

struct DeviceWatcher::State {
  mutable QMutex mutex;  // guards cameras, microphones and ready
  QList<WatchedCamera> cameras;
  QList<WatchedMicrophone> microphones;
  bool ready = false;

  QPointer<DeviceWatcher> owner;  // read on the watcher thread only under ownerMutex
  QMutex ownerMutex;
  std::thread thread;
  GMainContext* context = nullptr;  // the watcher thread's
  GMainLoop* loop = nullptr;
  // The providers watched, each with its bus watch (watcher thread only).
  struct Watched {
    GstDeviceProvider* provider = nullptr;
    GstBus* bus = nullptr;
    GSource* watch = nullptr;
    bool started = false;
  };
  std::vector<Watched> providers;
  std::atomic<bool> stopping{false};

  // Queues `signal` of the owner on its thread (dropped once it is gone).
  void notify(void (DeviceWatcher::*signal)()) {
    QMutexLocker lock(&ownerMutex);
    if (DeviceWatcher* target = owner.data()) {
      QMetaObject::invokeMethod(target, signal, Qt::QueuedConnection);
    }
  }

  // Reads the providers' whole lists again (they are the truth; add and
  // remove messages only say when to look). Watcher thread.
  void refresh() {
    QList<WatchedCamera> listed;
    QList<bool> greyOnly;
    GList* devices = nullptr;
    QList<WatchedMicrophone> heard;
    for (const Watched& watched : providers) {
      // A started provider answers from what it watches; one that cannot
      // watch probes.
      GList* own = gst_device_provider_get_devices(watched.provider);
      for (GList* it = own; it != nullptr; it = it->next) {
        auto* device = GST_DEVICE(it->data);
        if (gst_device_has_classes(device, "Video/Source")) {
          devices = g_list_append(devices, gst_object_ref(device));
        } else if (gst_device_has_classes(device, "Audio/Source")) {
          addMicrophone(device, heard);
        }
      }
      g_list_free_full(own, gst_object_unref);
    }
    refreshMicrophones(std::move(heard));
    QHash<QByteArray, int> seen;
    for (GList* it = devices; it != nullptr; it = it->next) {
      auto* device = GST_DEVICE(it->data);
      StructurePtr properties(gst_device_get_properties(device));
      if (isWrappingProvider(providerName(device, properties.get()))) continue;
      WatchedCamera camera;
      camera.description =
          describeDevice(takeString(gst_device_get_display_name(device)), properties.get());
      // A node twice (two providers of the same kind): the first counts.
      if (!camera.description.deviceId.isEmpty() && seen.contains(camera.description.deviceId)) {
        continue;
      }
      // A device without a node path is told apart by its name and rank.
      if (camera.description.deviceId.isEmpty()) {
        const QByteArray name = camera.description.name.toUtf8();
        camera.description.deviceId = name + '#' + QByteArray::number(seen[name]++);
      } else {
        seen.insert(camera.description.deviceId, 0);
      }
      camera.device = adoptDevice(GST_DEVICE(gst_object_ref(device)));
      const CapsPtr caps(gst_device_get_caps(device));
      greyOnly << offersOnlyGrey(caps.get());
      listed << camera;
    }
    g_list_free_full(devices, gst_object_unref);
    // An infrared twin (grey only, on a USB device with a colour camera) is
    // no camera to show.
    QList<CameraDescription> descriptions;
    for (const WatchedCamera& camera : listed) descriptions << camera.description;
    QList<WatchedCamera> now;
    for (int index : camerasToOffer(descriptions, greyOnly)) now << listed[index];
    bool changed = false;
    {
      QMutexLocker lock(&mutex);
      changed = now.size() != cameras.size() ||
                !std::equal(now.begin(), now.end(), cameras.begin(),
                            [](const WatchedCamera& a, const WatchedCamera& b) {
                              return a.description == b.description;
                            });
      cameras = now;
    }
    if (changed) notify(&DeviceWatcher::changed);
  }

  // Adds `device` (an "Audio/Source") to `heard` unless it is the monitor of
  // an output, or the same input as one there (two providers of one server).
  static void addMicrophone(GstDevice* device, QList<WatchedMicrophone>& heard) {
    StructurePtr properties(gst_device_get_properties(device));
    if (stringField(properties.get(), "device.class") == QLatin1String("monitor")) return;
    WatchedMicrophone microphone;
    microphone.name = takeString(gst_device_get_display_name(device));
    microphone.usb = microphoneUsbIdentity(properties.get());
    gboolean isDefault = FALSE;
    if (properties && gst_structure_get_boolean(properties.get(), "is-default", &isDefault)) {
      microphone.isDefault = isDefault != FALSE;
    }
    for (const WatchedMicrophone& other : heard) {
      if (other.name == microphone.name && other.usb == microphone.usb) return;
    }
    microphone.device = adoptDevice(GST_DEVICE(gst_object_ref(device)));
    heard << microphone;
  }

  void refreshMicrophones(QList<WatchedMicrophone> heard) {
    bool changed = false;
    {
      QMutexLocker lock(&mutex);
      changed = heard.size() != microphones.size() ||
                !std::equal(heard.begin(), heard.end(), microphones.begin(),
                            [](const WatchedMicrophone& a, const WatchedMicrophone& b) {
                              return a.device == b.device || (a.name == b.name && a.usb == b.usb &&
                                                              a.isDefault == b.isDefault);
                            });
      microphones = std::move(heard);
    }
    if (changed) notify(&DeviceWatcher::microphonesChanged);
  }

  static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<State*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_DEVICE_ADDED:
      case GST_MESSAGE_DEVICE_REMOVED:
      case GST_MESSAGE_DEVICE_CHANGED:
        self->refresh();
        break;
      default:
        break;
    }
    return G_SOURCE_CONTINUE;
  }

  void run() {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      trace(QStringLiteral("GStreamer could not start: %1")
                .arg(QString::fromUtf8(error != nullptr ? error->message : "unknown error")));
      g_clear_error(&error);
      markReady();
      return;
    }
    g_main_context_push_thread_default(context);
    startProviders();
    refresh();
    {
      QMutexLocker lock(&mutex);
      trace(QStringLiteral("Cameras found: %1").arg(cameras.size()));
    }
    markReady();
    if (!stopping.load()) g_main_loop_run(loop);
    for (Watched& watched : providers) {
      if (watched.started) gst_device_provider_stop(watched.provider);
      g_source_destroy(watched.watch);
      g_source_unref(watched.watch);
      gst_object_unref(watched.bus);
      gst_object_unref(watched.provider);
    }
    providers.clear();
    g_main_context_pop_thread_default(context);
  }

  // Every camera provider but those that wrap the nodes the v4l2 provider
  // lists: not a default GstDeviceMonitor, which hides the v4l2 provider's
  // devices once libcamera's or PipeWire's provider is installed, and
  // starts those too (libcamera's opens every camera, and under an
  // emulated udev it never returns).
  void startProviders() {
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
    // ALSA lists the sound server's cards once more, and its element would
    // take a card from the server: its provider starts last, and only when
    // no sound server's provider started.
    bool soundServer = false;
    QList<GstDeviceProviderFactory*> alsa;
    for (GList* it = factories; it != nullptr; it = it->next) {
      auto* factory = GST_DEVICE_PROVIDER_FACTORY(it->data);
      const QString name = QString::fromUtf8(GST_OBJECT_NAME(factory));
      // Sound inputs come from the desktop's sound server (PulseAudio, or
      // PipeWire's PulseAudio service) and from the virtual cameras.
      if (isWrappingProvider(name) ||
          (!gst_device_provider_factory_has_classes(factory, "Video/Source") &&
           !gst_device_provider_factory_has_classes(factory, "Audio/Source"))) {
        continue;
      }
      if (name.startsWith(QLatin1String("alsa"))) {
        alsa << factory;
      } else if (startProvider(factory, name) && name.startsWith(QLatin1String("pulse"))) {
        soundServer = true;
      }
    }
    if (!soundServer) {
      for (GstDeviceProviderFactory* factory : alsa) {
        startProvider(factory, QString::fromUtf8(GST_OBJECT_NAME(factory)));
      }
    }
    gst_plugin_feature_list_free(factories);
  }

  // Starts the provider of `factory` and watches it; true when it started.
  bool startProvider(GstDeviceProviderFactory* factory, const QString& name) {
    GstDeviceProvider* provider = gst_device_provider_factory_get(factory);
    if (provider == nullptr) return false;
    Watched watched;
    watched.provider = provider;
    watched.bus = gst_device_provider_get_bus(provider);
    watched.watch = gst_bus_create_watch(watched.bus);
    g_source_set_callback(watched.watch, G_SOURCE_FUNC(&State::onBusMessage), this, nullptr);
    g_source_attach(watched.watch, context);
    watched.started = gst_device_provider_start(provider);
    if (!watched.started) trace(QStringLiteral("The camera provider %1 could not start").arg(name));
    providers.push_back(watched);
    return watched.started;
  }

  void markReady() {
    {
      QMutexLocker lock(&mutex);
      ready = true;
    }
    notify(&DeviceWatcher::ready);
  }
};

DeviceWatcher::DeviceWatcher(QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>()) {
  m_state->owner = this;
  m_state->context = g_main_context_new();
  m_state->loop = g_main_loop_new(m_state->context, FALSE);
  m_state->thread = std::thread([state = m_state] { state->run(); });
}

DeviceWatcher::~DeviceWatcher() {
  {
    QMutexLocker lock(&m_state->ownerMutex);
    m_state->owner = nullptr;
  }
  m_state->stopping = true;
  // Quit the loop from inside its own context (also when it has not run yet:
  // the flag above keeps it from starting).
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      m_state->loop, nullptr);
  g_source_attach(quit, m_state->context);
  g_source_unref(quit);
  if (m_state->thread.joinable()) m_state->thread.join();
  {
    QMutexLocker lock(&m_state->mutex);
    m_state->cameras.clear();
    m_state->microphones.clear();
  }
  g_main_loop_unref(m_state->loop);
  g_main_context_unref(m_state->context);
}

bool DeviceWatcher::isReady() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->ready;
}

QList<WatchedCamera> DeviceWatcher::cameras() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->cameras;
}

QList<WatchedMicrophone> DeviceWatcher::microphones() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->microphones;
}

std::optional<WatchedCamera> DeviceWatcher::find(const QByteArray& deviceId) const {
  QMutexLocker lock(&m_state->mutex);
  for (const WatchedCamera& camera : m_state->cameras) {
    if (camera.description.deviceId == deviceId) return camera;
  }
  return std::nullopt;
}

}  // namespace orvex::gst
