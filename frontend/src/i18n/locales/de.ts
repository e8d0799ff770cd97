import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Willkommen bei Vorrel",
  "setup.detecting": "Vorrel Build wird geprüft…",
};

export default catalogue;
