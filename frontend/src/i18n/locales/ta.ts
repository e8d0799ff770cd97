import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Vorrel க்கு வரவேற்கிறோம்",
  "setup.detecting": "Vorrel Build ஐச் சரிபார்க்கிறது…",
};

export default catalogue;
