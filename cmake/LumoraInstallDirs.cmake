# Where an installation puts things, relative to its prefix. The executable
# finds its plug-ins and its system-wide configuration from its own location
# (<prefix>/bin), so an installation can be moved as a whole.
include(GNUInstallDirs)
set(LUMORA_INSTALL_PLUGINDIR "lib/lumora-sender/plugins")
