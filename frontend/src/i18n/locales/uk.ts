import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Ласкаво просимо до Vorrel",
  "setup.detecting": "Перевірка Vorrel Build…",
};

export default catalogue;
