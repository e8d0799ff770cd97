import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Vorrel へようこそ",
  "setup.detecting": "Vorrel Build を確認中…",
};

export default catalogue;
