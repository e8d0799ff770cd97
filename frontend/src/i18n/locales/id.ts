import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Selamat datang di Vorrel",
  "setup.detecting": "Memeriksa Vorrel Build…",
};

export default catalogue;
