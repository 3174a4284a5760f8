// placeholder until the catalogue lands
