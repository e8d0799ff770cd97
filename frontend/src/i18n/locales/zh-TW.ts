import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "歡迎使用 Vorrel",
  "setup.detecting": "正在偵測 Vorrel Build…",
};

export default catalogue;
