import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Bienvenue dans Vorrel",
  "setup.detecting": "Vérification de Vorrel Build…",
};

export default catalogue;
