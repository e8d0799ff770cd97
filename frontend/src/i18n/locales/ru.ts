import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Добро пожаловать в Vorrel",
  "setup.detecting": "Проверка Vorrel Build…",
};

export default catalogue;
