-- No Bluetooth.
bluez_monitor.enabled = false
