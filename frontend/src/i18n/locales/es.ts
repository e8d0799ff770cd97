import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Te damos la bienvenida a Vorrel",
  "setup.detecting": "Comprobando Vorrel Build…",
};

export default catalogue;
