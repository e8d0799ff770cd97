import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Benvenuto in Vorrel",
  "setup.detecting": "Verifica di Vorrel Build…",
};

export default catalogue;
