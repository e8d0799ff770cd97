import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "欢迎使用 Vorrel",
  "setup.detecting": "正在检测 Vorrel Build…",
};

export default catalogue;
