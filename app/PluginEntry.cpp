// The plug-in's shared-code target holds no code of its own: createPluginFilter comes
// from the core library (app/PluginFactory.cpp), which every format links.
