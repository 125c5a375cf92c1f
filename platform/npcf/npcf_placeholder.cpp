// Placeholder until the device-data layer lands.
