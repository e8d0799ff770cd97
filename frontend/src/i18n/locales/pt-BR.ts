import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Boas-vindas ao Vorrel",
  "setup.detecting": "Verificando o Vorrel Build…",
};

export default catalogue;
