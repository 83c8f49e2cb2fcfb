# USB devices for Wine's SetupAPI, written into the prefix's registry so the
# Windows backend (SetupAPI, CfgMgr32) has devices to read:
# wine_usb_devices.json describes the same devices as the fixture backend
# reads them (in the order Wine lists them: by interface key name). Wine's
# CM_Get_Child reports no children, so the composite camera is found by the
# VID/PID fallback on both sides. Sourced by scripts/checks/win64-wine with
# $wine set.

usb_guid='{A5DCBF10-6530-11D2-901F-00C04FB951ED}'
camera_guid='{E5323777-F976-4F5B-9B55-B94699C46E44}'
enum_key='HKLM\System\CurrentControlSet\Enum'
classes_key='HKLM\System\CurrentControlSet\Control\DeviceClasses'

# wine_device GUID INSTANCE_ID [NAME TYPE VALUE]...: a present device exposing
# one interface of class GUID, with the given registry properties.
wine_device() {
  local guid=$1 instance=$2 setup_class='{36FC9E60-C465-11CF-8056-444553540000}'
  shift 2
  local link="##?#${instance//\\/#}#$guid"
  "$wine" reg add "$classes_key\\$guid\\$link" /v DeviceInstance /d "$instance" /f
  "$wine" reg add "$classes_key\\$guid\\$link\\#\\Control" /v Linked /t REG_DWORD /d 1 /f
  # Wine lists a device only with a setup class.
  "$wine" reg add "$enum_key\\$instance" /v ClassGUID /d "$setup_class" /f
  while (($# >= 3)); do
    "$wine" reg add "$enum_key\\$instance" /v "$1" /t "$2" /d "$3" /f
    shift 3
  done
}

add_wine_usb_devices() {
  wine_device "$usb_guid" 'USB\VID_046D&PID_0825\SN1' \
    HardwareID REG_MULTI_SZ 'USB\VID_046D&PID_0825&REV_0012\0USB\VID_046D&PID_0825' \
    CompatibleIDs REG_MULTI_SZ 'USB\Class_0E&SubClass_01&Prot_00\0USB\Class_0E' \
    DeviceDesc REG_SZ 'USB Video Device' FriendlyName REG_SZ 'Wine Test Camera' \
    LocationInformation REG_SZ 'Port_#0002.Hub_#0001' Capabilities REG_DWORD 132
  wine_device "$usb_guid" 'USB\VID_05E3&PID_0608\5&1&0&1' \
    HardwareID REG_MULTI_SZ 'USB\VID_05E3&PID_0608&REV_6070' \
    CompatibleIDs REG_MULTI_SZ 'USB\Class_09&SubClass_00&Prot_01' Capabilities REG_DWORD 4
  wine_device "$usb_guid" 'USB\VID_1234&PID_5678\A1' \
    HardwareID REG_MULTI_SZ 'USB\VID_1234&PID_5678&REV_0001' \
    CompatibleIDs REG_MULTI_SZ 'USB\DevClass_EF&SubClass_02&Prot_01' \
    DeviceDesc REG_SZ 'USB Composite Device' Capabilities REG_DWORD 4
  wine_device "$camera_guid" 'USB\VID_1234&PID_5678&MI_00\7&AAA&0&0000' \
    FriendlyName REG_SZ 'Composite Cam' DeviceDesc REG_SZ 'USB Video Device'
  wine_device "$usb_guid" 'USB\VID_413C&PID_2113\K1' \
    HardwareID REG_MULTI_SZ 'USB\VID_413C&PID_2113&REV_0108' \
    CompatibleIDs REG_MULTI_SZ 'USB\Class_03&SubClass_01&Prot_01' \
    FriendlyName REG_SZ 'USB Keyboard' LocationInformation REG_SZ 'Internal Port' \
    Capabilities REG_DWORD 0
  # A name too long for the 2048-byte buffer and a location too long for the
  # 256-byte one: both reads fail.
  wine_device "$usb_guid" 'USB\VID_FFFF&PID_0001\LONG' \
    HardwareID REG_MULTI_SZ 'USB\VID_FFFF&PID_0001&REV_0001' \
    FriendlyName REG_SZ 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' DeviceDesc REG_SZ 'Long Name Device' \
    LocationInformation REG_SZ 'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyinternal' Capabilities REG_DWORD 4
}

remove_wine_usb_devices() {
  "$wine" reg delete "$classes_key\\$usb_guid" /f
  "$wine" reg delete "$classes_key\\$camera_guid" /f
  "$wine" reg delete "$enum_key\\USB" /f
}
