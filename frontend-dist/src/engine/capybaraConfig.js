// The capybara's skin and the timing of its rubber duck and munching.
import { getSkinById, DEFAULT_CONFIG } from './liquidCatConfig.js';

export const CAPYBARA_SKINS = Object.freeze([
  Object.freeze({
    id: 'zen_capybara',
    species: 'capybara',
    name: '佛系卡皮巴拉',
    swatch: '#dbb389',
    swatchRing: '#8f6a54',
    deskTheme: getSkinById('zen_capybara').deskTheme,
    fur: '#dbb389',
    bellyWarm: '#e6c49f',
    snout: '#936d56',
    snoutShade: '#815d48',
    noseInk: '#221814',
    munchMouth: '#5a3b2c',
    earOuter: '#dbb389',
    earRim: '#9c7559',
    earInner: '#946c54',
    paw: '#805b45',
    line: '#684936',
    halo: '#efe6d8',
    eye: '#1c1512',
    blush: '#f19c87',
    blushMark: '#e27d6b',
    blushPet: '#ec7c6d',
    duckBody: '#f7dc67',
    duckShade: '#eac54a',
    duckBill: '#e98746',
    duckBillInner: '#d9645c',
    duckEye: '#1d1815',
    duckSpark: '#ffffff',
    duckRim: '#b48a32',
    headphones: DEFAULT_CONFIG.headphoneColor,
    hitColor: '#f5c758',
  }),
]);

export const CAPYBARA_TIMING = Object.freeze({
  DUCK_DROP_MS: 420,
  DUCK_QUACK_MS: 380,
  DUCK_EXIT_MS: 280,
  MUNCH_PERIOD_MS: 680,
});
