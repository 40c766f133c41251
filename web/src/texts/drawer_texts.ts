// Texts of the quick-reply drawer and its built-in phrase library.
export const DRAWER_TEXTS = {
  title: '话术快捷回复',
  hint: '（点击话术自动注入当前账号输入框）',
} as const;

export interface PhraseCategory {
  id: string;
  name: string;
  phrases: readonly string[];
}

export const PHRASE_CATEGORIES: readonly PhraseCategory[] = [
  {
    id: 'greeting',
    name: '问候开场',
    phrases: ['Hello! Nice to meet you.', 'Hi there, how are you today?', '您好，很高兴认识您！', '请问有什么可以帮您的吗？'],
  },
  {
    id: 'price',
    name: '报价议价',
    phrases: [
      'This is our best price. The quality is guaranteed.',
      'Could you tell me your target quantity? I will apply a discount for you.',
      '我们可以给老客户 10% 的折扣。',
      '价格取决于订购数量，量大从优。',
    ],
  },
  {
    id: 'shipping',
    name: '物流发货',
    phrases: [
      'We ship worldwide via DHL / FedEx, usually 5-7 business days.',
      'Your tracking number will be sent once the parcel is dispatched.',
      '运费需要根据您的收货地址计算。',
      '货物已发出，预计 3-5 个工作日送达。',
    ],
  },
  {
    id: 'payment',
    name: '支付方式',
    phrases: [
      'We accept T/T, PayPal, Western Union and cryptocurrency.',
      'Please confirm the PI, then arrange a 30% deposit.',
      '我们支持支付宝、微信与银行转账。',
      '收到全款后我们会立即安排发货。',
    ],
  },
  {
    id: 'aftersale',
    name: '售后服务',
    phrases: [
      'Sorry for the inconvenience. We will solve it for you right away.',
      'All products come with a 12-month warranty.',
      '请提供订单号，我马上为您核实。',
      '如商品有质量问题，支持 7 天无理由退换。',
    ],
  },
];
