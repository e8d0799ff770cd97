import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Maligayang pagdating sa Vorrel",
  "setup.detecting": "Sini-check ang Vorrel Build…",
};

export default catalogue;
