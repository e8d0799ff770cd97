import type { Catalogue } from "../en";

const catalogue: Catalogue = {
  "setup.title": "Vorrel에 오신 것을 환영합니다",
  "setup.detecting": "Vorrel Build 확인 중…",
};

export default catalogue;
